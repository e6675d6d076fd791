#include "platform/ipc/ObjectNames.h"

#include "platform/root/SystemRoot.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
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

namespace {

// The folders this process made, one per root it used. They go when the
// process exits normally; a forked child that exits leaves its parent's alone.
class OwnFolders {
 public:
  ~OwnFolders() {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    for (const auto& folder : made_) {
      if (folder.pid == getpid()) std::filesystem::remove_all(folder.path, ignored);
    }
  }

  std::filesystem::path Prepare() {
    std::lock_guard lock(mutex_);
    std::filesystem::path folder = ProcessObjectFolder(getpid());
    bool first = std::none_of(made_.begin(), made_.end(),
                              [&](const Made& made) { return made.pid == getpid() && made.path == folder; });
    if (first) {
      // Whatever a dead process with the same pid left there is not ours.
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      made_.push_back({getpid(), folder});
    }
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  struct Made {
    pid_t pid;
    std::filesystem::path path;
  };
  std::mutex mutex_;
  std::vector<Made> made_;
};

}  // namespace

std::filesystem::path OwnObjectFolder() {
  // The root may change between tests of one process; the folder follows it.
  static OwnFolders folders;
  return folders.Prepare();
}

std::filesystem::path EventObjectPath(pid_t pid, std::uint64_t handle) {
  return ProcessObjectFolder(pid) / ("event-" + std::to_string(handle));
}

}  // namespace platform::ipc
