/*
 * Shows the edges of a frequency band as two vertical bars and keeps them in step with a frequency
 * value and a width value. A dragged bar reports to the controller, which turns its distance from
 * the band's frequency into a width, stores it and places both bars again. Changes to the values
 * come back through ValueChanged and move the bars the other way round. The bars stay equally far
 * from the frequency in octaves, and without a positive, finite frequency they are left alone.
 */
#include "analyzer/graph/BandwidthControlPoint.h"

#include <algorithm>
#include <cmath>

#include "analyzer/graph/GraphPane.h"

namespace {

// Width and span run in opposite directions: span = 3.01 - width + spanOffset. With a spanOffset
// of 0, a width of 1.01 gives 2 octaves.
constexpr float kWidthToSpan = 3.01f;

float Octaves(float frequency, double span) { return static_cast<float>(frequency * std::pow(2.0, span)); }

// Removing comes first, so the value must accept the removal of a listener it does not have.
void Listen(ValuePreemptiveWithControlPoints* value, UIControl* control) {
  if (value == nullptr) return;
  // Once only, whichever role the value plays.
  value->RemoveControlPointListener(control);
  value->AddControlPointListener(control);
}

}  // namespace

BandwidthControlPoint::BandwidthControlPoint(GraphPane* owner, bool lowerEdge, GraphControlPointListener* listener)
    : GraphControlPoint(owner), isLowerEdge(lowerEdge), controller(listener) {
  visible = false;
  selectable = false;
}

// The base class moves the point first, because the controller reads the new x from the handle and
// ignores the two numbers passed.
void BandwidthControlPoint::MoveTo(float newX, float newY) {
  GraphControlPoint::MoveTo(newX, newY);
  if (controller != nullptr) controller->ControlPointMoved(this, 0, 0);
}

// The lower bar sits left of its frequency and the upper one right of it, with a margin on both
// sides for easier grabbing. With margin 4, barWidth 2 and a pixel x of 100, the areas start at 93
// and 95 and are 10 wide.
Rect BandwidthControlPoint::GetHitRect() {
  const float beside = std::trunc(-margin);
  const float shift = isLowerEdge ? std::trunc(beside - barWidth) : beside;
  const float top = PixelY(pane->yAxis.max);
  return {PixelX(x) - 1 + shift, top, 2 * margin + barWidth, PixelY(pane->yAxis.min)};
}

void BandwidthControlPoint::Draw(Grandel::DrawingContext& context) {
  const Grandel::DrawingContext::WithSavedState saved(context);
  const Rect hit = GetHitRect();
  Grandel::Path bar;
  bar.AddRect({hit.x + margin + 0.25f, hit.y, barWidth, hit.height});
  context.FillPath(bar, color);
}

BandwidthControlPointController::BandwidthControlPointController(BandwidthControlPoint* lower,
                                                                 BandwidthControlPoint* upper)
    : lowerHandle(lower), upperHandle(upper) {}

// Unbinding keeps the values from calling a destroyed controller. Bound values must therefore live
// until Unbind or this destructor has run.
BandwidthControlPointController::~BandwidthControlPointController() { Unbind(); }

void BandwidthControlPointController::Bind(ValuePreemptiveWithControlPoints* frequency,
                                           ValuePreemptiveWithControlPoints* width) {
  Unbind();
  frequencyValue = frequency;
  widthValue = width;
  Listen(frequencyValue, this);
  Listen(widthValue, this);
}

void BandwidthControlPointController::Unbind() {
  if (frequencyValue != nullptr) frequencyValue->RemoveControlPointListener(this);
  if (widthValue != nullptr) widthValue->RemoveControlPointListener(this);
  frequencyValue = nullptr;
  widthValue = nullptr;
}

float BandwidthControlPointController::SpanOf(float width) const { return kWidthToSpan - width + spanOffset; }

// The inverse of SpanOf, limited to the permitted widths. A bar at x = 0 gives an infinite span;
// that returns false and leaves the width untouched.
bool BandwidthControlPointController::WidthOfSpan(double span, float* width) const {
  const float unclamped = kWidthToSpan - static_cast<float>(span) + spanOffset;
  if (!std::isfinite(unclamped)) return false;
  *width = std::clamp(unclamped, kMinimumWidth, kMaximumWidth);
  return true;
}

// Logarithms and octave steps need a positive, finite frequency, so zero, negative, infinite and
// NaN values are refused along with an unbound value.
bool BandwidthControlPointController::BandFrequency(float* frequency) const {
  if (frequencyValue == nullptr) return false;
  *frequency = frequencyValue->GetDisplayValue();
  return *frequency > 0 && std::isfinite(*frequency);
}

void BandwidthControlPointController::ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) {
  float band = 0;
  if (widthValue == nullptr || !BandFrequency(&band)) return;
  const double frequency = band;
  double span = 0;
  // One bar covers half the span, hence the factor 2. With the band at 1000 and the lower bar at
  // 500, the span is 2 * log2(2) = 2 octaves.
  if (handle == lowerHandle) span = 2 * std::log2(frequency / handle->x);
  if (handle == upperHandle) span = 2 * std::log2(handle->x / frequency);
  float width = 0;
  if (!WidthOfSpan(span, &width)) return;
  // An unchanged width is not written again, so a report that brings no new width ends here.
  if (width == widthValue->GetDisplayValue()) return;
  widthValue->SetFromControlPoint(width, nullptr);
  RefreshFromWidth();
}

// Half the span goes to each side: 2 octaves around 1000 put the bars at 500 and 2000.
void BandwidthControlPointController::SetHandlesFromWidth(float width) {
  float frequency = 0;
  if (!BandFrequency(&frequency)) return;
  const double span = SpanOf(width);
  lowerHandle->SetPosition(Octaves(frequency, -span / 2), 0);
  upperHandle->SetPosition(Octaves(frequency, span / 2), 0);
}

// The lower bar is enough, since the upper one mirrors it. The result is 0 when no width can be
// worked out.
float BandwidthControlPointController::WidthFromHandles() {
  float frequency = 0;
  if (!BandFrequency(&frequency)) return 0;
  float width = 0;
  if (!WidthOfSpan(2 * std::log2(static_cast<double>(frequency) / lowerHandle->x), &width)) return 0;
  return width;
}

// The larger span gives the outer limits and the smaller one the inner. For spans of 1 to 4
// octaves around 1000, the lower bar may go from 250 to about 707 and the upper from about 1414 to
// 4000.
void BandwidthControlPointController::SetHandleBounds(float minimumSpan, float maximumSpan) {
  float frequency = 0;
  if (!BandFrequency(&frequency)) return;
  const double low = minimumSpan / 2.0;
  const double high = maximumSpan / 2.0;
  lowerHandle->xMin = Octaves(frequency, -high);
  lowerHandle->xMax = Octaves(frequency, -low);
  upperHandle->xMin = Octaves(frequency, low);
  upperHandle->xMax = Octaves(frequency, high);
  for (BandwidthControlPoint* handle : {lowerHandle, upperHandle}) {
    handle->yMin = handle->pane->yAxis.min;
    handle->yMax = handle->pane->yAxis.max;
    float x = handle->x;
    float y = handle->y;
    handle->Constrain(x, y, 0, 0);
    // Directly: no redraw, no report.
    handle->x = x;
    handle->y = y;
  }
}

void BandwidthControlPointController::RefreshFromWidth() {
  if (widthValue == nullptr) return;
  SetHandlesFromWidth(widthValue->GetDisplayValue());
}

// A new frequency shifts the limits as well as the bars, so the bounds are renewed first; a new
// width moves only the bars. The null checks matter while unbound, when a null value would equal
// the empty members. If one value plays both roles, the first branch handles it.
void BandwidthControlPointController::ValueChanged(Value* value, float display) {
  if (value == frequencyValue && value != nullptr) {
    SetHandleBounds(spanOffset + kMinimumWidth, spanOffset + kMaximumWidth);
    RefreshFromWidth();
  } else if (value == widthValue && value != nullptr) {
    SetHandlesFromWidth(display);
  }
}
