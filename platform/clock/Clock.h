#pragma once
// The monotonic time that user-mode timing runs on: 100-ns ticks that never go
// back when the wall clock is set. Code that waits for a due time asks the
// process clock, so a test can put a TestClock in its place and move time by
// hand instead of sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A point in time or a span, in 100-ns ticks.
using Ticks = std::int64_t;

inline constexpr Ticks kTicksPerMillisecond = 10'000;
inline constexpr Ticks kTicksPerSecond = 10'000'000;

class Clock {
 public:
  virtual ~Clock() = default;

  // The current time in ticks; never decreases.
  virtual Ticks Now() const = 0;

  // Waits on `condition`, whose mutex `lock` holds, until it is notified (or
  // wakes spuriously) or until `deadline` has come on this clock. Returns
  // std::cv_status::timeout when the deadline has come. Callers re-check their
  // own state afterwards, as with any condition variable.
  virtual std::cv_status WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                   Ticks deadline) = 0;
};

// The real monotonic clock.
Clock& MonotonicClock();

// The clock in use for this process: MonotonicClock() unless a test installed
// another with ScopedProcessClock.
Clock& ProcessClock();

// Puts `clock` in place of the process clock for its lifetime and restores the
// previous one afterwards. Install it before the code under test starts its
// threads and let it go after they are stopped.
class ScopedProcessClock {
 public:
  explicit ScopedProcessClock(Clock& clock);
  ~ScopedProcessClock();
  ScopedProcessClock(const ScopedProcessClock&) = delete;
  ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform
