#pragma once
// Waiting on several futex words at once, with an optional deadline on the
// monotonic clock. A word is signalled while it is non-zero; a consuming
// waitable (auto-reset event) takes the signal by setting it back to 0.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::ipc {

struct FutexWaitable {
  std::atomic<std::uint32_t>* word = nullptr;
  bool shared = false;    // lives in memory shared between processes
  bool consumes = false;  // a successful wait resets the word to 0
};

using MonotonicDeadline = std::optional<std::chrono::steady_clock::time_point>;

inline constexpr int kWaitTimedOut = -1;
inline constexpr int kWaitFailed = -2;

// Index of the first waitable found signalled (and taken), kWaitTimedOut, or
// kWaitFailed (more than kMaxWaitables, or the system refused the wait).
int WaitForAnyFutex(std::span<const FutexWaitable> waitables, MonotonicDeadline deadline);

// Sets the word to 1 and wakes everyone waiting on it (nobody waits on a word already 1).
void SignalFutex(const FutexWaitable& waitable);

inline constexpr std::size_t kMaxWaitables = 64;

}  // namespace platform::ipc
