#pragma once
// Wheel steps to the next whole number up or down.

#include "analyzer/graph/NumericFieldStrategies.h"

class WholeNumberIncrementor : public Incrementor {
 public:
  float Increment(float value) override;
  float Decrement(float value) override;
};

class IncrementorZoom : public WholeNumberIncrementor {};
class IncrementorSignal : public WholeNumberIncrementor {};
class IncrementorSample : public WholeNumberIncrementor {};
class IncrementorPercentage : public WholeNumberIncrementor {};
class IncrementorTime : public WholeNumberIncrementor {};
