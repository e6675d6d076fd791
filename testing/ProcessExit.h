#pragma once
// Waits for a child process to end, for at most a given time: by the
// process's own descriptor, which becomes readable when it ends.

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

namespace tessaro_testing {

// True once `pid` has ended (not yet reaped), false when `limit` passed first.
inline bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) return false;
  pollfd ended = {handle, POLLIN, 0};
  const bool done = poll(&ended, 1, static_cast<int>(limit.count())) > 0;
  close(handle);
  return done;
}

}  // namespace tessaro_testing
