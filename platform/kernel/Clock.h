#pragma once
// The kernel's time base: interrupt time in 100-ns units and the performance
// counter. Injectable, so tests drive seconds of timer behaviour without sleeping.

#include <atomic>

#include "platform/kernel/KernelTypes.h"

namespace platform::kernel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in 100-ns units.
  virtual LONGLONG Now() const = 0;
  // A manual clock moves only when a test advances it; timers then never fire by themselves.
  virtual bool IsManual() const = 0;
};

class SystemClock final : public Clock {
 public:
  LONGLONG Now() const override;
  bool IsManual() const override { return false; }
};

// Moved by the test through KernelRuntime::AdvanceClock, which also fires what fell due.
class TestClock final : public Clock {
 public:
  LONGLONG Now() const override { return now_.load(); }
  bool IsManual() const override { return true; }
  void Set(LONGLONG now) { now_.store(now); }

 private:
  std::atomic<LONGLONG> now_{0};
};

inline constexpr LONGLONG kTicksPerMillisecond = 10'000;
inline constexpr LONGLONG kPerformanceFrequency = 10'000'000;

}  // namespace platform::kernel

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
ULONGLONG KeQueryInterruptTime();
// The system clock's tick in 100-ns units.
ULONG KeQueryTimeIncrement();
// Busy-waits `microseconds` on the kernel's counter. On the test clock, which
// no other thread moves meanwhile, the stall itself moves time on by as much.
void KeStallExecutionProcessor(ULONG microseconds);
