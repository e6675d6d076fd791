#pragma once
// Mouse movement to a new value, limited to the field's range. Right and up
// raise the value.

#include "analyzer/graph/NumericFieldStrategies.h"

// What the sample and time warpers read of the oscilloscope's trace view: its
// first graph pane's horizontal axis (in samples) and frame width.
class SampleScaleView {
 public:
  struct SampleScale {
    float minimum;
    float maximum;
    float paneWidth;
  };
  virtual ~SampleScaleView() = default;
  virtual SampleScale FirstPaneSampleScale() = 0;
};

// value + (dx - dy) × a step per pixel.
class LinearMouseTrackWarper : public MouseTrackWarper {
 public:
  float WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum, float maximum) override;

 protected:
  virtual float StepPerPixel(float value) = 0;
};

class GeneralMouseTrackWarper : public LinearMouseTrackWarper {
 public:
  explicit GeneralMouseTrackWarper(float sensitivity) : sensitivity_(sensitivity) {}

 protected:
  float StepPerPixel(float) override { return sensitivity_; }

 private:
  float sensitivity_;
};

class MouseTrackWarperSignal : public GeneralMouseTrackWarper {
 public:
  using GeneralMouseTrackWarper::GeneralMouseTrackWarper;
};

class MouseTrackWarperPercentage : public GeneralMouseTrackWarper {
 public:
  MouseTrackWarperPercentage() : GeneralMouseTrackWarper(0.01f) {}
};

// Multiplies by a factor between 0 and 2 that is 1 at rest.
class MouseTrackWarperZoom : public MouseTrackWarper {
 public:
  float WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum, float maximum) override;
};

// Axis samples per pixel of the scale view's pane; the sensitivity without a
// view or while the pane has no width.
class MouseTrackWarperSample : public LinearMouseTrackWarper {
 public:
  MouseTrackWarperSample(SampleScaleView* scaleView, float sensitivity)
      : scaleView_(scaleView), sensitivity_(sensitivity) {}

 protected:
  float StepPerPixel(float value) override;

 private:
  SampleScaleView* scaleView_;
  float sensitivity_;
};

// Seconds per pixel at 88201 samples a second; 2.0 without a view or while
// the pane has no width.
class MouseTrackWarperTime : public LinearMouseTrackWarper {
 public:
  explicit MouseTrackWarperTime(SampleScaleView* scaleView) : scaleView_(scaleView) {}

 protected:
  float StepPerPixel(float value) override;

 private:
  SampleScaleView* scaleView_;
};

// The step grows with the value: 0.01 at 0, 1.0 at 60.
class MouseTrackWarperLogTime : public LinearMouseTrackWarper {
 protected:
  float StepPerPixel(float value) override;
};

// v below the minimum gives the minimum, else above the maximum the maximum.
float LimitedToRange(float value, float minimum, float maximum);
