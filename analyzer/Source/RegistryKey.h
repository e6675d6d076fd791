/*
 * Wraps one registry handle and reads subkey names and string values through it. A failed open
 * leaves a null handle, which the bool conversion reports; the readers then come back empty
 * because their registry calls fail.
 */
#pragma once
// An open registry key for reading, closed when it goes.

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win32/Errors.h"

class RegistryKey {
 public:
  RegistryKey(HKEY parent, const char16_t* path, REGSAM access = KEY_READ) {
    if (RegOpenKeyExW(parent, path, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY Get() const { return key_; }

  // The subkey names in registry order, each of at most `longest` characters.
  std::vector<std::u16string> SubkeyNames(DWORD longest) const {
    std::vector<std::u16string> names;
    std::u16string name(longest + 1, u'\0');
    for (DWORD i = 0;; ++i) {
      // The call takes the room including the terminator and gives back the length without it, so
      // this is set anew each round. The first error ends the list, be it the end of the keys or a
      // name longer than `longest`.
      DWORD length = longest + 1;
      if (RegEnumKeyExW(key_, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name.data(), length);
    }
    return names;
  }
  // A REG_SZ value of at most `bytes` bytes.
  std::optional<std::u16string> Text(const char16_t* name, DWORD bytes) const {
    std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
    DWORD size = bytes;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    // The size counts a stored terminator: "AB" with one is 6 bytes, so 3 units, cut to 2 below.
    text.resize(size / sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }

 private:
  HKEY key_ = nullptr;
};
