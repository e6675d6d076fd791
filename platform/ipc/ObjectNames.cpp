#include "platform/ipc/ObjectNames.h"

#include "platform/root/SystemRoot.h"

#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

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

std::optional<std::string> NameAfterPrefixes(std::string_view text,
                                             std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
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

std::filesystem::path DeviceSocketPath(std::string_view deviceName) {
  return SystemFolder("devices") / std::string(deviceName);
}

std::filesystem::path ProcessObjectFolder(pid_t pid) {
  return SystemRoot() / "objects" / std::to_string(pid);
}

std::filesystem::path OwnObjectFolder() {
  // The root may change between tests of one process; the folder follows it.
  static std::mutex mutex;
  static std::set<std::filesystem::path> prepared;
  std::lock_guard lock(mutex);
  std::filesystem::path folder = ProcessObjectFolder(getpid());
  if (prepared.insert(folder).second) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::create_directories(folder);
  return folder;
}

std::filesystem::path EventObjectPath(pid_t pid, std::uint64_t handle) {
  return ProcessObjectFolder(pid) / ("event-" + std::to_string(handle));
}

}  // namespace platform::ipc
