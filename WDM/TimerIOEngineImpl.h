#pragma once
// Paces the PCI Express engine by a real-time thread that predicts the
// device's progress from the time stamps of its audio interrupts.

#include <cstdint>

#include "WDM/DriverThreads.h"
#include "WDM/ThunderboltIOEngine.h"

class TimerIOEngineImpl final : public ThunderboltIOEngine {
 public:
  using ThunderboltIOEngine::ThunderboltIOEngine;
  ~TimerIOEngineImpl() override;

  void Start() override;
  void Stop() override;

  // One pass of the thread: synchronise or run one period; false ends the thread.
  // A period the device has not yet written is not run: the thread comes back
  // for it a few frames later, so a device that is behind the prediction delays
  // its periods instead of handing its clients what the ring held before.
  bool Step(LONGLONG now);
  // The performance-counter time the device begins the frame after the next
  // period, its input then whole. The period's output goes both safety
  // offsets and a period past its input: a thread woken then, rather than the
  // input's safety offset later as the device's interrupt would come, has that
  // much more time before the device plays it, and a wake-up the machine
  // delays by as much still plays in its turn. The stamps tell whether the
  // device has written the period, so its input is never read before.
  LONGLONG NextPeriodWakeTime() const;
  LONGLONG NextWakeTime() const { return fNextWake; }
  // Sets the rings up as the thread does; for driving Step by hand.
  bool PrepareForSteps(LONGLONG now);

 private:
  static void IOThread(HighPriorityThread* thread, PVOID self);
  void WaitUntil(LONGLONG wake) const;
  // Takes up the device's new pass once the period after the ring's end is
  // written; false when its stamp did not change (the device's pass stalled),
  // and the engine synchronises to it again.
  bool JoinNewPass(LONGLONG now);

  static constexpr ULONG kInterruptInterval = 256;
  // How long the thread waits before it looks again at a period the device has not written yet.
  static constexpr ULONG kRecheckFrames = 4;
  // How often the thread looks for a new pass while synchronising (long enough to sleep).
  static constexpr ULONG kSyncPollFrames = 32;
  LONGLONG fNextWake = 0;
  LONGLONG fDeadline = 0;
  bool fWaitingForDevice = false;
  bool fNewPassDue = false;  // the input read wrapped; the device's new pass is checked with the next period
  LONGLONG fFrequency = platform::kernel::kPerformanceFrequency;
  // The system timer's resolution in counter ticks: sleeps end this early, the rest is yielded and spun.
  LONGLONG fTimerResolution = platform::kernel::kPerformanceFrequency / 1000;
  HighPriorityThread* fThread = nullptr;
};
