/*
 * Opens the lock file untruncated and tries a lock that does not wait; only the winner rewrites
 * the pid, so a loser can still read who holds it.
 */
#include "kernelhost/RootLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kernelhost {
namespace {

// Gives 0 for an empty file, as between the winner's truncation and its write.
pid_t ReadHolder(int fd) {
  char text[32] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  return got > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

}  // namespace

std::optional<RootLock> RootLock::Take(const std::filesystem::path& root, Refusal* refusal) {
  platform::FileDescriptor file(open(PathIn(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.IsValid()) {
    *refusal = {0, errno};
    return std::nullopt;
  }
  if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since the read in ReadHolder may overwrite errno.
    int error = errno;
    *refusal = {ReadHolder(file.Get()), error};
    return std::nullopt;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(file.Get(), 0) != 0 || pwrite(file.Get(), pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    *refusal = {0, errno};
    return std::nullopt;
  }
  return RootLock(std::move(file));
}

}  // namespace kernelhost
