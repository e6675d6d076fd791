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
  // Starts the stream as the thread's start does, without the thread; for
  // driving Sync and Step by hand. False without a stream.
  bool PrepareForSteps();

 private:
  static void IOThread(HighPriorityThread* thread, PVOID self);
  void Run(PKEVENT stop);

  LONGLONG fTimerResolution = 0;
  HighPriorityThread* fThread = nullptr;
  bool fStreaming = false;
};
