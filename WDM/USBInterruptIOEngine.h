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
  // Whether the next period's signal may be the one come at `now`: within
  // half a period of the period's time and the phase the signals keep to it.
  // A signal sooner is one the interface raised while this engine was held
  // up, for a period it has since run or passed over.
  bool SignalDue(LONGLONG now) const;

  bool fStarted = false;
  LONGLONG fLastSignal = 0;  // when the interface's last signal came
  // How long after its period's time each signal has come, on average, since
  // the engine took the stream up at one: the signals' delay varies with the
  // bus's and the interrupt's, so the one the engine took the stream up at
  // may have come sooner or later than the rest by most of a millisecond.
  LONGLONG fSignalPhase = 0;
};
