#pragma once
// The level meters beside the scope traces: a bar from the block's minimum
// to its maximum, and held marks at the extremes seen so far. Bound to a
// reset value, the marks hold until that value changes; unbound, they fall
// back towards zero after every block.

#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/View.h"

class GraphPane;

class ScopeLevelMeter : public Grandel::View, public UIControl {
 public:
  ScopeLevelMeter() = default;
  ~ScopeLevelMeter() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void ValueChanged(Value* value, float display) override;

  // The row (column, for the horizontal meter) of a level, lined up with the
  // pane's level axis; 0 without a pane.
  virtual float LevelToPixel(GraphPane* pane, float level) const;

  // A value attached before is released first. From now on every change of
  // the value clears the held marks, which then hold until the next one.
  void AttachResetValue(Value* value);
  void ReleaseResetValue();
  // Once per audio block.
  void SetLevels(float minimum, float maximum, GraphPane* pane);
  void SetColor(const Color& color);

  float HeldMinimum() const { return heldMinimum_; }
  float HeldMaximum() const { return heldMaximum_; }
  float HoldTime() const { return holdTime_; }

 protected:
  // The meter's point at a level pixel and a place across the bar.
  virtual Point At(float levelPixel, float across) const { return {across, levelPixel}; }

 private:
  static constexpr double kHoldUntilReset = -1.0;

  void ClearHeld();
  // A line in the meter's colour; nothing when a place is not a number.
  void Line(Grandel::DrawingContext& context, Point from, Point to, float width) const;

  float minimumPixel_ = -1.0f;
  float maximumPixel_ = -1.0f;
  float heldMinimumPixel_ = -1.0f;
  float heldMaximumPixel_ = -1.0f;

  Color color_{0, 0, 0, 1};
  double holdTime_ = 0.0;
  double holdDeadline_ = 0.0;
  float heldMinimum_ = 0.0f;
  float heldMaximum_ = 0.0f;
  Value* resetValue_ = nullptr;
};

// The same meter lying along a pane's horizontal axis.
class ScopeLevelMeterHorizontal : public ScopeLevelMeter {
 public:
  float LevelToPixel(GraphPane* pane, float level) const override;

 protected:
  Point At(float levelPixel, float across) const override { return {levelPixel, across}; }
};
