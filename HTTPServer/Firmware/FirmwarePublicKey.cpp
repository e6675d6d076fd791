/*
 * Supplies the PEM key that firmware signatures are checked against. It opens the registry key,
 * asks for the value's type and size, then reads the text and converts it to UTF-8. The built-in
 * key stands in when the registry key cannot be opened or the value is absent.
 */
#include "HTTPServer/Firmware/FirmwarePublicKey.h"

#include <memory>
#include <type_traits>

#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"

const char kDefaultFirmwarePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAmhFxyPlo9NavaxfefUAd\n"
    "XIcBhJ6/xJLvNUD6W7eehqNyxOyMjQHV8FZeMYlOEyEcBO87823dg6ROhD8eNlfK\n"
    "cJ4na3LOKGBCnVsFQkCkK3/BusaIbbJpEycRoQ5gfuHN6EkLbCN099G+kKcjhylj\n"
    "CTacB/SBnDvAFi1rGK9pVqIMag/U0eIDF21zXSTlF41G4gWcn/8Mq3winz8NjM9V\n"
    "7+NcGo4OuxyZXS2wLUXC2M/uL1lmWOqum/Yq/1mtWihaWxz5BiU/x7KGJZFYsxKF\n"
    "B/nQ7DWbOmpTn3sLDo68uxRadQnt1GXJp1XwRgdFLs5FNWBlcg9nTo6+WwRVcZQp\n"
    "SwIDAQAB\n"
    "-----END PUBLIC KEY-----";

namespace {

// Far longer than any PEM public key; a longer value is no key.
constexpr DWORD kMaxKeyTextBytes = 16 * 1024;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

}  // namespace

std::string FirmwarePublicKey() {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFirmwarePublicKeyKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return kDefaultFirmwarePublicKey;
  }
  OpenedKey key(opened);
  DWORD type = 0;
  DWORD size = 0;
  // Asks for type and size only. Just a missing value leads to the default here; what else goes
  // wrong must not bring it back.
  if (RegQueryValueExW(key.get(), kFirmwarePublicKeyValue, nullptr, &type, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
    return kDefaultFirmwarePublicKey;
  }
  if (type != REG_SZ || size > kMaxKeyTextBytes) {
    return {};
  }
  // The size is in bytes: 900 bytes make 450 characters.
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (RegQueryValueExW(key.get(), kFirmwarePublicKeyValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS) {
    return {};
  }
  // Registry strings may be stored with or without a terminating null, so the text is cut at the
  // first one, if there is one.
  text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
  return platform::win32::WideToUtf8(text);
}
