/*
 * Serves the kernel's time calls from the runtime's current clock, in 100-ns units, so a manual
 * clock drives them as well as the system one.
 */
#include "platform/kernel/Clock.h"

#include <chrono>

#include "platform/kernel/KernelRuntime.h"

namespace platform::kernel {

LONGLONG SystemClock::Now() const {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // The steady clock does not jump when the wall clock is set; 1,234 ns become 12 units.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

}  // namespace platform::kernel

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
  if (frequency) frequency->QuadPart = platform::kernel::kPerformanceFrequency;
  LARGE_INTEGER counter;
  counter.QuadPart = platform::kernel::KernelRuntime::Current().GetClock().Now();
  return counter;
}

ULONGLONG KeQueryInterruptTime() {
  return static_cast<ULONGLONG>(platform::kernel::KernelRuntime::Current().GetClock().Now());
}

ULONG KeQueryTimeIncrement() {
  // One millisecond: the finest period the stand-in's timers keep.
  return static_cast<ULONG>(platform::kernel::kTicksPerMillisecond);
}

void KeStallExecutionProcessor(ULONG microseconds) {
  auto& runtime = platform::kernel::KernelRuntime::Current();
  auto& clock = runtime.GetClock();
  if (clock.IsManual()) {
    // A microsecond is ten units, so a stall of 50 passes 500. The loop below would never end on a
    // clock that does not move by itself.
    runtime.PassStalledTime(LONGLONG{microseconds} * 10);
    return;
  }
  const LONGLONG until = clock.Now() + LONGLONG{microseconds} * 10;
  while (clock.Now() < until) {
  }
}
