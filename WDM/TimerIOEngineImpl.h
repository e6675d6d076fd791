#pragma once
// Paces the PCI Express engine by a real-time thread that predicts the
// device's progress from the time stamps of its audio interrupts.

#include "WDM/DriverThreads.h"
#include "WDM/ThunderboltIOEngine.h"

class TimerIOEngineImpl final : public ThunderboltIOEngine {
 public:
  using ThunderboltIOEngine::ThunderboltIOEngine;
  ~TimerIOEngineImpl() override;

  void Start() override;
  void Stop() override;

  // One pass of the thread: synchronise or run one period; false ends the thread.
  bool Step(LONGLONG now);
  // The performance-counter time the device reaches `frames` frames past the ring's start.
  LONGLONG WakeTimeFor(ULONG frames) const;
  LONGLONG NextWakeTime() const { return fNextWake; }
  // Sets the rings up as the thread does; for driving Step by hand.
  bool PrepareForSteps(LONGLONG now);

 private:
  static void IOThread(HighPriorityThread* thread, PVOID self);
  void WaitUntil(PKEVENT stopEvent, LONGLONG wake) const;

  static constexpr ULONG kInterruptInterval = 256;
  LONGLONG fNextWake = 0;
  LONGLONG fDeadline = 0;
  LONGLONG fFrequency = platform::kernel::kPerformanceFrequency;
  // The system timer's resolution in counter ticks: sleeps end this early, the rest is yielded and spun.
  LONGLONG fTimerResolution = platform::kernel::kPerformanceFrequency / 1000;
  HighPriorityThread* fThread = nullptr;
};
