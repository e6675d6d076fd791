/*
 * Waits until one of several futex words is signalled, and wakes those who wait. The wait is a
 * loop: it looks at the words in order, checks the deadline, then sleeps in the kernel. A wake
 * only sends it round to look again, since another waiter may have taken the signal first.
 */
#include "platform/ipc/FutexWait.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::ipc {
namespace {

bool TryTake(const FutexWaitable& waitable) {
  if (!waitable.consumes) {
    return waitable.word->load(std::memory_order_acquire) != 0;
  }
  // Of several waiters that see the same 1, the exchange lets just one turn it to 0.
  std::uint32_t expected = 1;
  return waitable.word->compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

timespec ToTimespec(std::chrono::steady_clock::time_point point) {
  auto since = point.time_since_epoch();
  // The kernel refuses a negative time, so a point before the clock's epoch becomes 0, which has
  // already passed.
  if (since.count() < 0) {
    return {0, 0};
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Kernels before 5.16 have no vectored wait: wait on the first word with an
// absolute deadline, in short slices when there are others to look at.
long WaitWithoutVector(std::span<const FutexWaitable> waitables, const timespec* deadline) {
  timespec slice{};
  const timespec* until = deadline;
  if (waitables.size() > 1) {
    clock_gettime(CLOCK_MONOTONIC, &slice);
    slice.tv_nsec += 1000000;
    // The kernel wants tv_nsec below one second: 999500000 plus 1000000 becomes one more second
    // and 500000.
    if (slice.tv_nsec >= 1000000000) {
      slice.tv_sec += 1;
      slice.tv_nsec -= 1000000000;
    }
    if (!deadline || slice.tv_sec < deadline->tv_sec ||
        (slice.tv_sec == deadline->tv_sec && slice.tv_nsec < deadline->tv_nsec)) {
      until = &slice;
    }
  }
  int operation = FUTEX_WAIT_BITSET | (waitables[0].shared ? 0 : FUTEX_PRIVATE_FLAG);
  long result = syscall(SYS_futex, waitables[0].word, operation, 0, until, nullptr, FUTEX_BITSET_MATCH_ANY);
  if (result < 0 && errno == ETIMEDOUT && until == &slice) {
    // EAGAIN sends the caller's loop back to look at every word, where ETIMEDOUT would end the
    // whole wait early.
    errno = EAGAIN;  // only the slice ended
  }
  return result;
}

}  // namespace

int WaitForAnyFutex(std::span<const FutexWaitable> waitables, MonotonicDeadline deadline) {
  if (waitables.empty() || waitables.size() > kMaxWaitables) {
    return kWaitFailed;
  }
  futex_waitv vector[kMaxWaitables] = {};
  for (std::size_t i = 0; i < waitables.size(); ++i) {
    // The kernel sleeps only while every word still holds 0, so a signal that lands between the
    // look and the call gives EAGAIN instead of being missed.
    vector[i].val = 0;
    vector[i].uaddr = reinterpret_cast<std::uintptr_t>(waitables[i].word);
    vector[i].flags = FUTEX_32 | (waitables[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
  }
  timespec timeout{};
  if (deadline) {
    timeout = ToTimespec(*deadline);
  }
  for (;;) {
    // Looking before the deadline check lets a wait whose deadline has passed still take a word
    // already signalled; the lowest index wins.
    for (std::size_t i = 0; i < waitables.size(); ++i) {
      if (TryTake(waitables[i])) {
        return static_cast<int>(i);
      }
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return kWaitTimedOut;
    }
    static std::atomic<bool> vectorMissing{false};
    long result = -1;
    if (!vectorMissing) {
      result = syscall(SYS_futex_waitv, vector, static_cast<unsigned>(waitables.size()), 0,
                       deadline ? &timeout : nullptr, CLOCK_MONOTONIC);
      if (result < 0 && errno == ENOSYS) {
        vectorMissing = true;
      }
    }
    if (vectorMissing) {
      result = WaitWithoutVector(waitables, deadline ? &timeout : nullptr);
    }
    if (result < 0 && errno == ETIMEDOUT) {
      return kWaitTimedOut;
    }
    if (result < 0 && errno != EAGAIN && errno != EINTR) {
      return kWaitFailed;
    }
  }
}

void SignalFutex(const FutexWaitable& waitable) {
  // Only a word that was 0 can have sleepers: while it is 1 nobody goes to
  // sleep on it, and whoever set it woke those that slept before.
  if (waitable.word->exchange(1, std::memory_order_acq_rel) != 0) return;
  // The private flag must match the waiter's, or the kernel looks for sleepers under another key.
  int operation = FUTEX_WAKE | (waitable.shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, waitable.word, operation, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform::ipc
