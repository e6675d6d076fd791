/*
 * Supplies time and timed waits from the steady clock, and lets a scope put another clock in its
 * place for the whole process. ProcessClock looks up the installed clock at each call, so a
 * reference fetched earlier keeps pointing at the former one.
 */
#include "platform/clock/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace platform {
namespace {

using std::chrono::steady_clock;

// Ticks are 100 ns; the largest tick count that still fits in nanoseconds.
constexpr Ticks kLargestTicks = std::numeric_limits<std::int64_t>::max() / 100;

class SteadyClock final : public Clock {
 public:
  Ticks Now() const override {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch());
    return since.count() / 100;
  }

  std::cv_status WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           Ticks deadline) override {
    // Capping at 92233720368547758 ticks keeps the multiplication by 100 within 64 bits, so a huge
    // deadline becomes a very long wait.
    auto nanoseconds = std::chrono::nanoseconds(std::min(deadline, kLargestTicks) * 100);
    return condition.wait_until(lock, steady_clock::time_point(
                                          std::chrono::duration_cast<steady_clock::duration>(nanoseconds)));
  }
};

// Constant-initialised, so it is valid before any static constructor runs.
std::atomic<Clock*> gInstalledClock{nullptr};

}  // namespace

Clock& MonotonicClock() {
  static SteadyClock clock;
  return clock;
}

Clock& ProcessClock() {
  Clock* installed = gInstalledClock.load(std::memory_order_acquire);
  return installed ? *installed : MonotonicClock();
}

// Keeps a pointer to the given clock, which must outlive the scope. Nested scopes must end in
// reverse order, as each restores what it replaced.
ScopedProcessClock::ScopedProcessClock(Clock& clock)
    : previous_(gInstalledClock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedProcessClock::~ScopedProcessClock() { gInstalledClock.store(previous_, std::memory_order_release); }

}  // namespace platform
