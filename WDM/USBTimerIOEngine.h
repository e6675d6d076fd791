#pragma once

#include "WDM/DriverThreads.h"
#include "WDM/USBIOEngine.h"

// Paced by a real-time thread that schedules itself from the output timing.
class USBAudioEngine::TimerIOEngineImpl final : public USBAudioEngine::IOEngine {
 public:
  using IOEngine::IOEngine;
  ~TimerIOEngineImpl() override;
  void Start() override;
  void Stop() override;

  // One pass of the thread, once it has waited for the next period's time
  // while running: synchronises at `now`, or runs that period; false once the
  // engine no longer runs.
  bool Pace(LONGLONG now);
  // Starts the stream without the thread: its passes are made by calling Pace.
  bool StartPacedByHand();

 private:
  static void IOThread(HighPriorityThread* thread, PVOID self);
  void Run(PKEVENT stop);

  LONGLONG fTimerResolution = 0;
  bool fStarted = false;  // the stream
  HighPriorityThread* fThread = nullptr;
};
