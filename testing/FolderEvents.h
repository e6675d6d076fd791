#pragma once
// Waits for a state another process makes visible in a folder (a file
// appearing, growing or going) by the folder's change events rather than by
// sleeping between looks. Header-only, for tests.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

class FolderEvents {
 public:
  explicit FolderEvents(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
      inotify_add_watch(fd_, folder.c_str(),
                        IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM);
    }
  }
  ~FolderEvents() {
    if (fd_ >= 0) close(fd_);
  }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // True once `holds`; looks again at every change in the folder, and also when
  // `alsoEvery` passes (for a state no folder event announces, such as a
  // process ending), giving up after `within` so a test fails instead of
  // hanging.
  bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds within,
                 std::chrono::milliseconds alsoEvery = std::chrono::milliseconds(250)) {
    const auto giveUp = std::chrono::steady_clock::now() + within;
    while (!holds()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) return holds();
      pollfd ready{fd_, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min(left, alsoEvery).count()));
      char events[4096];
      while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
      }
    }
    return true;
  }

 private:
  int fd_;
};
