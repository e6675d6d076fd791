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
  bool fStarted = false;
};
