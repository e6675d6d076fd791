#pragma once

#include "WDM/USBIOEngine.h"

// Paced by the audio class interrupt the device sends every period.
class USBAudioEngine::InterruptIOEngineImpl final : public USBAudioEngine::IOEngine {
 public:
  using IOEngine::IOEngine;
  void Start() override;
  void Stop() override;
  void OnInterrupt(LONGLONG now) override;

 private:
  // Whether a signal sooner than the next period's time is that period's own;
  // one that is not takes the period run ahead of it off the count.
  bool OwnsNextPeriod(LONGLONG now);

  bool fStarted = false;
  // Periods run at a signal beside its own, whose own signals are still to come.
  ULONG fPeriodsRunAhead = 0;
};
