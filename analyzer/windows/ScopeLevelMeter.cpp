/*
 * Turns each block's minimum and maximum into a bar and two held marks measured along a pane's
 * axis. SetLevels maps levels to pixels through the virtual LevelToPixel, updates the held
 * extremes and asks for a repaint only when a stored number changed; Draw paints from those stored
 * pixels alone. The hold time links the parts: ClearHeld sets it to -1, which stops the marks from
 * falling back and makes Draw show them.
 */
#include "analyzer/windows/ScopeLevelMeter.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Value.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Path.h"
#include "analyzer/graph/GraphPane.h"

namespace {

// How far an unheld mark falls back towards zero per block.
constexpr float kDecayStep = 0.05f;
constexpr float kBarWidth = 2.0f;
constexpr float kMarkWidth = 1.0f;
constexpr float kBarPlace = 3.0f;
constexpr float kMarkStart = 1.0f;
constexpr float kMarkEnd = 5.0f;

bool StoreIfChanged(float& stored, float value) {
  if (stored == value) return false;
  stored = value;
  return true;
}

}  // namespace

ScopeLevelMeter::~ScopeLevelMeter() { ReleaseResetValue(); }

bool ScopeLevelMeter::SupportsFeature(int feature) { return feature == 0; }

// Rows count downwards while levels rise, hence the flip: a level that normalizes to 0.75 lands on
// row 50 of a 200 pixel pane.
float ScopeLevelMeter::LevelToPixel(GraphPane* pane, float level) const {
  if (pane == nullptr) return 0.0f;
  return (1.0f - pane->yAxis.Normalize(level)) * pane->pixelHeight;
}

void ScopeLevelMeter::AttachResetValue(Value* value) {
  ReleaseResetValue();
  resetValue_ = value;
  if (resetValue_ == nullptr) return;
  resetValue_->AddListener(this);
  ClearHeld();
}

void ScopeLevelMeter::ReleaseResetValue() {
  if (resetValue_ != nullptr) resetValue_->RemoveListener(this);
  resetValue_ = nullptr;
}

void ScopeLevelMeter::ValueChanged(Value* value, float) {
  if (value == resetValue_) ClearHeld();
}

void ScopeLevelMeter::ClearHeld() {
  holdTime_ = kHoldUntilReset;
  holdDeadline_ = Grandel::CurrentTime() - 1.0;
  heldMinimum_ = 0.0f;
  heldMaximum_ = 0.0f;
  heldMinimumPixel_ = -1.0f;
  heldMaximumPixel_ = -1.0f;
  Invalidate();
}

void ScopeLevelMeter::SetLevels(float minimum, float maximum, GraphPane* pane) {
  bool changed = StoreIfChanged(minimumPixel_, LevelToPixel(pane, minimum));
  // The |= evaluates its right side even when a change is already known, so both ends of the bar
  // are stored.
  changed |= StoreIfChanged(maximumPixel_, LevelToPixel(pane, maximum));
  const double now = Grandel::CurrentTime();
  if (heldMinimum_ > minimum) {
    heldMinimum_ = minimum;
    holdDeadline_ = now + holdTime_;
    changed = true;
  }
  if (maximum > heldMaximum_) {
    heldMaximum_ = maximum;
    holdDeadline_ = now + holdTime_;
    changed = true;
  }
  if (now > holdDeadline_ && holdTime_ != kHoldUntilReset) {
    // Once the deadline has passed, a mark jumps to the block's own extreme on its side of zero;
    // without one it creeps back, as in -0.12, -0.07, -0.02, 0.
    if (minimum < 0.0f) {
      changed |= StoreIfChanged(heldMinimum_, minimum);
    } else if (heldMinimum_ < 0.0f) {
      heldMinimum_ = std::min(heldMinimum_ + kDecayStep, 0.0f);
      changed = true;
    }
    if (maximum > 0.0f) {
      changed |= StoreIfChanged(heldMaximum_, maximum);
    } else if (heldMaximum_ > 0.0f) {
      heldMaximum_ = std::max(heldMaximum_ - kDecayStep, 0.0f);
      changed = true;
    }
  }
  // Half-pixel centres let a one-pixel line cover exactly one row. The opposite rounding keeps the
  // upright meter's marks inside the pane: row 200 becomes 199.5 and row 0 becomes 0.5.
  changed |= StoreIfChanged(heldMinimumPixel_, std::ceil(LevelToPixel(pane, heldMinimum_)) - 0.5f);
  changed |= StoreIfChanged(heldMaximumPixel_, std::floor(LevelToPixel(pane, heldMaximum_)) + 0.5f);
  if (changed) Invalidate();
}

void ScopeLevelMeter::SetColor(const Color& color) {
  color_ = color;
  Invalidate();
}

void ScopeLevelMeter::Line(Grandel::DrawingContext& context, Point from, Point to, float width) const {
  if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y)) return;
  Grandel::Path line;
  line.MoveTo(from);
  line.LineTo(to);
  context.StrokePath(line, color_, width);
}

void ScopeLevelMeter::Draw(Grandel::DrawingContext& context) {
  context.FillRect(GetBounds(), {0, 0, 0, 1});
  Line(context, At(minimumPixel_, kBarPlace), At(maximumPixel_, kBarPlace), kBarWidth);
  // The square is 1 for the -1 of a bound meter and 0 for the initial hold time, so a meter that
  // was never bound draws just its bar.
  if (!(holdTime_ * holdTime_ > 0)) return;
  for (float held : {heldMinimumPixel_, heldMaximumPixel_}) {
    Line(context, At(held, kMarkStart), At(held, kMarkEnd), kMarkWidth);
  }
}

float ScopeLevelMeterHorizontal::LevelToPixel(GraphPane* pane, float level) const {
  if (pane == nullptr) return 0.0f;
  return pane->xAxis.Normalize(level) * pane->pixelWidth;
}
