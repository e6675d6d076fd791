#include "platform/clock/ClockAlarm.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

ClockAlarm::ClockAlarm()
    : clock_(ProcessClock()),
      onTimer_(&clock_ == &MonotonicClock()),
      // The monotonic clock's ticks count from the same start as CLOCK_MONOTONIC.
      ring_(onTimer_ ? timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)
                     : eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (ring_ < 0) throw std::system_error(errno, std::generic_category(), "alarm descriptor");
  if (onTimer_) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    close(ring_);
    throw;
  }
}

ClockAlarm::~ClockAlarm() {
  if (thread_.joinable()) {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  close(ring_);
}

void ClockAlarm::Set(std::optional<Ticks> when) {
  if (onTimer_) {
    // Zero disarms a timer: a time at the clock's very start rings at its first nanosecond.
    const Ticks nanoseconds = when ? std::max<Ticks>(*when * 100, 1) : 0;
    itimerspec due{};
    due.it_value = {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    timerfd_settime(ring_, TFD_TIMER_ABSTIME, &due, nullptr);
    return;
  }
  {
    std::lock_guard guard(mutex_);
    due_ = when;
  }
  changed_.notify_all();
}

void ClockAlarm::Clear() {
  std::uint64_t rung = 0;
  (void)!read(ring_, &rung, sizeof rung);
}

void ClockAlarm::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      changed_.wait(lock);
      continue;
    }
    const Ticks due = *due_;
    // Woken early (a new time, or spuriously), it looks again; a time that
    // came rings once.
    if (clock_.WaitUntil(changed_, lock, due) == std::cv_status::timeout && due_ == due) {
      due_.reset();
      const std::uint64_t one = 1;
      (void)!write(ring_, &one, sizeof one);
    }
  }
}

}  // namespace platform
