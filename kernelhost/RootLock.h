#pragma once
// One kernel host per root: <root>/kernelhost.lock, locked for the life of the
// host and holding its pid, so that a second host (a second rig) on the same
// root refuses before it touches anything of the first one's.

#include <sys/types.h>
#include <filesystem>
#include <optional>

#include "platform/base/FileDescriptor.h"

namespace kernelhost {

class RootLock {
 public:
  // Why the lock was not taken: another process holds it (its pid, 0 when it
  // wrote none yet), or the lock file cannot be made.
  struct Refusal {
    pid_t holder = 0;
    int error = 0;
  };

  // Takes the lock of `root`, or says who holds it.
  static std::optional<RootLock> Take(const std::filesystem::path& root, Refusal* refusal);

  static std::filesystem::path PathIn(const std::filesystem::path& root) { return root / "kernelhost.lock"; }

 private:
  explicit RootLock(platform::FileDescriptor file) : file_(std::move(file)) {}

  platform::FileDescriptor file_;  // the lock goes with the descriptor, also when the process dies
};

}  // namespace kernelhost
