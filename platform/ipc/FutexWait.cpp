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
  std::uint32_t expected = 1;
  return waitable.word->compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

timespec ToTimespec(std::chrono::steady_clock::time_point point) {
  auto since = point.time_since_epoch();
  if (since.count() < 0) {
    return {0, 0};
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

int WaitForAnyFutex(std::span<const FutexWaitable> waitables, MonotonicDeadline deadline) {
  if (waitables.empty() || waitables.size() > kMaxWaitables) {
    return kWaitFailed;
  }
  futex_waitv vector[kMaxWaitables] = {};
  for (std::size_t i = 0; i < waitables.size(); ++i) {
    vector[i].val = 0;
    vector[i].uaddr = reinterpret_cast<std::uintptr_t>(waitables[i].word);
    vector[i].flags = FUTEX_32 | (waitables[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
  }
  timespec timeout{};
  if (deadline) {
    timeout = ToTimespec(*deadline);
  }
  for (;;) {
    for (std::size_t i = 0; i < waitables.size(); ++i) {
      if (TryTake(waitables[i])) {
        return static_cast<int>(i);
      }
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return kWaitTimedOut;
    }
    long result = syscall(SYS_futex_waitv, vector, static_cast<unsigned>(waitables.size()), 0,
                          deadline ? &timeout : nullptr, CLOCK_MONOTONIC);
    if (result < 0 && errno == ETIMEDOUT) {
      return kWaitTimedOut;
    }
    if (result < 0 && errno != EAGAIN && errno != EINTR) {
      return kWaitFailed;
    }
  }
}

void SignalFutex(const FutexWaitable& waitable) {
  waitable.word->store(1, std::memory_order_release);
  int operation = FUTEX_WAKE | (waitable.shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, waitable.word, operation, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform::ipc
