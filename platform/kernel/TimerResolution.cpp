#include "platform/kernel/TimerResolution.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<int> resolutionRequests{0};

}  // namespace

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution) {
  using platform::kernel::kDefaultTimerResolution;
  using platform::kernel::kGrantedTimerResolution;
  if (!setResolution) {
    int left = resolutionRequests.fetch_sub(1) - 1;
    if (left < 0) resolutionRequests.fetch_add(1);  // a release without a request changes nothing
    return left > 0 ? kGrantedTimerResolution : kDefaultTimerResolution;
  }
  resolutionRequests.fetch_add(1);
  return std::clamp(desiredTime, kGrantedTimerResolution, kDefaultTimerResolution);
}

namespace platform::kernel {

void SleepUntil(LONGLONG deadline) {
  // The system clock is the monotonic clock in 100-ns units (Clock.cpp).
  timespec at{static_cast<time_t>(deadline / 10'000'000), static_cast<long>(deadline % 10'000'000) * 100};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace platform::kernel
