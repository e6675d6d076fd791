/*
 * Looks up a string value under a local machine registry key and returns it as UTF-8. A key that
 * does not open, a failed query, another value type or an empty text gives the default instead.
 */
#include "HTTPProxy/DatastorePassword.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"

namespace HTTPProxy {
namespace {

// Longer than any password; a longer value is not one and is ignored.
constexpr DWORD kMaxPasswordBytes = 1024;

class OpenKey {
 public:
  OpenKey() {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDatastorePasswordKey, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~OpenKey() {
    if (key_) {
      RegCloseKey(key_);
    }
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string DatastorePassword() {
  OpenKey key;
  if (!key.get()) {
    return kDefaultDatastorePassword;
  }
  std::vector<BYTE> data(kMaxPasswordBytes);
  DWORD size = kMaxPasswordBytes;
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), kDatastorePasswordValue, nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return kDefaultDatastorePassword;
  }
  // The size comes back in bytes, so 6 bytes make three characters, and an odd last byte is
  // dropped.
  std::u16string wide(size / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * sizeof(char16_t));
  // Stored strings may or may not include their terminator, so the text is cut at the first null
  // if there is one.
  wide.erase(std::find(wide.begin(), wide.end(), u'\0'), wide.end());
  if (wide.empty()) {
    return kDefaultDatastorePassword;
  }
  return platform::win32::WideToUtf8(wide);
}

}  // namespace HTTPProxy
