#pragma once
// The correlation of the two inputs as a bar from the meter's middle: up to
// the top edge at +1, down to the bottom edge at -1. A correlation that is not
// a number (a silent input) shows no bar.

#include "analyzer/framework/View.h"

class CorrelationLevelMeter : public Grandel::View {
 public:
  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;

  // The row where the last drawn bar ended.
  float BarEndRow() const { return barEndRow_; }

  // Written by the owner, which then invalidates the meter.
  Color color{0, 0, 0, 1};
  float value = 0.0f;

 private:
  float barEndRow_ = 0.0f;
};
