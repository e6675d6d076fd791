/*
 * Turns a drag's movement into a field's next value. The linear warpers share one formula and
 * differ in StepPerPixel, which the sample and time ones work out from the pane's scale on each
 * call, so a changed axis counts from the next movement on.
 */
#include "analyzer/graph/MouseTrackWarpers.h"

#include <cmath>
#include <numbers>

namespace {

// Axis units per pixel, or nothing while the pane has no width to divide by.
bool StepOfPane(SampleScaleView* view, float* step) {
  if (view == nullptr) return false;
  const SampleScaleView::SampleScale scale = view->FirstPaneSampleScale();
  // Negated so that a NaN width fails too; `step` then keeps what the caller put there.
  if (!(scale.paneWidth > 0)) return false;
  *step = (scale.maximum - scale.minimum) / scale.paneWidth;
  return true;
}

}  // namespace

float LimitedToRange(float value, float minimum, float maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

float LinearMouseTrackWarper::WarpMouseTrack(NumericField*, float value, Point& movement, float minimum,
                                             float maximum) {
  const float step = StepPerPixel(value);
  return LimitedToRange(value + movement.x * step - movement.y * step, minimum, maximum);
}

float MouseTrackWarperZoom::WarpMouseTrack(NumericField*, float value, Point& movement, float minimum, float maximum) {
  const double distance = movement.x * 0.01 - movement.y * 0.01;
  // atan stays within pi/2 of 0: 100 pixels to the right give atan(1) = pi/4 and a factor of 1.5.
  const double factor = (std::atan(distance) + std::numbers::pi / 2) * 2 / std::numbers::pi;
  return LimitedToRange(static_cast<float>(value * factor), minimum, maximum);
}

float MouseTrackWarperSample::StepPerPixel(float) {
  float step = sensitivity_;
  StepOfPane(scaleView_, &step);
  return step;
}

float MouseTrackWarperTime::StepPerPixel(float) {
  constexpr float kSamplesPerSecond = 88201;
  float step = 0;
  if (StepOfPane(scaleView_, &step)) return step / kSamplesPerSecond;
  return 2.0f;
}

float MouseTrackWarperLogTime::StepPerPixel(float value) { return static_cast<float>(0.01 + value * 0.99 / 60); }
