/*
 * Turns the names a device is known by, kernel links and Win32 paths, into its bare name, and that
 * name into a socket path. Both parsers strip a known prefix, ignoring ASCII case, and accept the
 * rest only as a single path component.
 */
#include "platform/ipc/ObjectNames.h"

#include "platform/root/SystemRoot.h"

#include <string>

namespace platform::ipc {
namespace {

constexpr std::size_t kMaxDeviceName = 100;

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDeviceName || name == "." || name == "..") {
    return false;
  }
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') {
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> NameAfterPrefixes(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    // The first prefix that matches decides, even if the rest is then refused, so a longer prefix
    // must stand before the shorter one it begins with: with "\\.\" first, "\\.\Global\Foo" would
    // leave "Global\Foo", refused for its backslash.
    if (StartsWithNoCase(text, prefix)) {
      std::string_view name = text.substr(prefix.size());
      if (IsPlainName(name)) {
        return std::string(name);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DeviceNameFromLink(std::string_view link) {
  return NameAfterPrefixes(link, {"\\DosDevices\\Global\\", "\\DosDevices\\", "\\??\\", "\\GLOBAL??\\"});
}

std::optional<std::string> DeviceNameFromWin32Path(std::string_view path) {
  return NameAfterPrefixes(path, {"\\\\.\\Global\\", "\\\\.\\"});
}

// Uses the name as given; the plain-name check happens in the two parsers above.
std::filesystem::path DeviceSocketPath(std::string_view deviceName) {
  return SystemFolder("devices") / std::string(deviceName);
}

}  // namespace platform::ipc
