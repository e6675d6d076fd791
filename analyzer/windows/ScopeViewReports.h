#pragma once
// What a scope view tells its window: the trigger lamp's state after every
// block, and the two ruler positions while a ruler is dragged.

#include <cstdint>

enum ScopeTriggerState : std::int32_t {
  // Hold-off running, or a single sweep done and not re-armed.
  kTriggerHolding = 0,
  // No window was copied this block.
  kTriggerWaiting = 1,
  kTriggerTriggered = 2,
};

class ScopeTriggerIndicator {
 public:
  virtual ~ScopeTriggerIndicator() = default;
  virtual void SetTriggerState(std::int32_t state) = 0;
};

class ScopeRulerReadout {
 public:
  virtual ~ScopeRulerReadout() = default;
  // The smaller and the larger of the two rulers' times, in samples.
  virtual void RulersChanged(float low, float high) = 0;
};
