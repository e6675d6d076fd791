#pragma once
// Paces the PCI Express engine by the device's audio interrupt: one period
// per interrupt, in the provider's deferred call.

#include "WDM/ThunderboltIOEngine.h"

class InterruptIOEngineImpl final : public ThunderboltIOEngine {
 public:
  using ThunderboltIOEngine::ThunderboltIOEngine;

  void Start() override;
  void Stop() override;
  void OnInterrupt(LONGLONG now) override;

 private:
  bool fPrepared = false;
};
