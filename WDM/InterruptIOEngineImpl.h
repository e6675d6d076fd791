#pragma once
// Paces the PCI Express engine by the device's audio interrupt: one period
// per interrupt the device raised, in the provider's deferred call.

#include "WDM/ThunderboltIOEngine.h"

class InterruptIOEngineImpl final : public ThunderboltIOEngine {
 public:
  using ThunderboltIOEngine::ThunderboltIOEngine;

  void Start() override;
  void Stop() override;
  void OnInterrupt(LONGLONG now) override;

 private:
  // Whether the device has written the period the next step reads, and as
  // far past it as the synchronisation placed the engine behind the device
  // (its input's safety offset), less half a period; after the interrupt's
  // first period, a frame further.
  bool NextPeriodDue(bool afterTheFirst) const;

  bool fPrepared = false;
};
