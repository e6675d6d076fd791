/*
 * Measures on a thread of its own how late timed sleeps end. The constructor sizes the counters,
 * starts the thread and waits until its first due time is set; from then on only that thread
 * writes `count_`, until Stop joins it and moves the result out. Because of that move, Stop is to
 * be called once.
 */
#include "testing/WakeUpMeter.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tessaro_testing {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t Nanoseconds(const timespec& time) { return time.tv_sec * kNanosecondsPerSecond + time.tv_nsec; }

timespec Timespec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
          static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
}

std::int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanoseconds(now);
}

}  // namespace

WakeUpMeter::WakeUpMeter(int processor, int priority, const WakeUpSchedule& schedule) : schedule_(schedule) {
  // One counter per whole microsecond: with `histogramUs` 100, latenesses of 0 to 99 us have a
  // place and 100 us goes to `laterStill`.
  count_.byLatenessUs.assign(schedule.histogramUs, 0);
  // Written through before the thread starts: its first late wake-ups take no page faults.
  count_.lateWakes.assign(schedule.lateWakesRoom, LateWake{});
  thread_ = std::thread([this, processor, priority] { Measure(processor, priority); });
  measuring_.wait();
}

WakeUpMeter::~WakeUpMeter() {
  // After Stop the thread is no longer joinable, so a finished meter is not joined twice.
  if (thread_.joinable()) Stop();
}

WakeUpCount WakeUpMeter::Stop() {
  // The thread looks at this flag between sleeps, so the join may wait for the wake-up still due.
  // The join also makes its plain writes to `count_` visible here.
  stopping_ = true;
  thread_.join();
  return std::move(count_);
}

void WakeUpMeter::Measure(int processor, int priority) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(processor, &only);
  pthread_setaffinity_np(pthread_self(), sizeof only, &only);
  const sched_param realTime{.sched_priority = priority};
  count_.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;

  const std::int64_t interval = std::int64_t(schedule_.intervalUs) * 1000;
  std::size_t kept = 0;
  std::int64_t due = MonotonicNow() + interval;
  measuring_.count_down();
  while (!stopping_.load(std::memory_order_relaxed)) {
    const timespec wake = Timespec(due);
    // The wake time is absolute, so sleeping again after a signal does not push it back.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    const std::int64_t now = MonotonicNow();
    const std::int64_t lateness = std::max<std::int64_t>(0, now - due);
    const auto latenessUs = static_cast<std::uint64_t>(lateness / 1000);
    ++count_.wakeUps;
    count_.maxLatenessUs = std::max(count_.maxLatenessUs, latenessUs);
    if (latenessUs < count_.byLatenessUs.size()) {
      ++count_.byLatenessUs[latenessUs];
    } else {
      ++count_.laterStill;
    }
    if (latenessUs >= schedule_.keptAfterUs) {
      if (kept < count_.lateWakes.size()) {
        count_.lateWakes[kept++] = {due, lateness};
      } else {
        ++count_.lateWakesNotKept;
      }
    }
    // A stall is one late wake-up however many wake-ups it spans: the next is
    // the first one still ahead.
    due += interval;
    // With an interval of 333 us, a wake due at 1000 us that came at 2100 moves to 1333, then by
    // (767 / 333 + 1) * 333 = 999 to 2332, still in step with the first due time.
    if (due <= now) due += ((now - due) / interval + 1) * interval;
  }
  // Drops the unused room, so that the list holds real late wakes only.
  count_.lateWakes.resize(kept);
}

}  // namespace tessaro_testing
