/*
 * Keeps a number, shows it as text and turns mouse input into proposals for a new one. A press
 * inside the bounds starts tracking, drags then go through the warper in use, and the release ends
 * it; the wheel goes through the incrementor and needs no press. These paths meet in RequestValue,
 * where the client decides, while SetValue bypasses it. The text is formatted afresh at each draw,
 * so nothing but the number has to be kept up to date.
 */
#include "analyzer/graph/NumericField.h"

#include <cmath>

#include "analyzer/framework/Path.h"
#include "analyzer/graph/MouseTrackWarpers.h"

namespace {

template <typename Strategy>
void Replace(std::unique_ptr<Strategy>& owned, Strategy* replacement) {
  // Setting the object already held must do nothing: reset would delete it and keep a pointer to
  // it.
  if (owned.get() == replacement) return;
  owned.reset(replacement);
}

bool Contains(const Rect& bounds, const Point& point) {
  // Points on the right and bottom edges count as inside, but an empty rectangle contains none.
  return bounds.width > 0 && bounds.height > 0 && point.x >= bounds.x && point.x <= bounds.x + bounds.width &&
         point.y >= bounds.y && point.y <= bounds.y + bounds.height;
}

}  // namespace

NumericField::NumericField() { ApplyFont(); }

NumericField::~NumericField() = default;

bool NumericField::SupportsFeature(int feature) {
  return feature == Grandel::kFeatureMouseDown || feature == Grandel::kFeatureMouseMoved ||
         feature == Grandel::kFeatureScrollWheel || feature == Grandel::kFeatureResizeNote;
}

UString NumericField::CurrentText() {
  StringDisplay* display = DisplayInUse();
  return display != nullptr ? display->FormatValue(this, value_) : UString();
}

void NumericField::Draw(Grandel::DrawingContext& context) {
  const Rect bounds = GetBounds();
  context.FillRect(bounds, backgroundColor_);
  Grandel::Path outline;
  outline.AddRect(bounds);
  outline.CloseFigure();
  context.StrokePath(outline, {0, 0, 0, 0.5f}, 1.0f);
  const UString text = CurrentText();
  if (textSize_.width > 0 && textSize_.height > 0) {
    context.DrawText(text, textAlignment_, {textOrigin_.x, textOrigin_.y, textSize_.width, textSize_.height});
  }
}

void NumericField::ScrollWheel(const Point&, int modifiers, int zero, int delta) {
  if (!incrementor_) return;
  // Only the sign of the sum counts: a delta of 5 makes one step, as a delta of 1 does.
  const int steps = zero + delta;
  if (steps == 0) return;
  const float next = steps > 0 ? incrementor_->Increment(value_) : incrementor_->Decrement(value_);
  RequestValue(LimitedToRange(next, minimum_, maximum_), modifiers);
}

void NumericField::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  if (Contains(GetBounds(), point)) {
    if (doubleClick) {
      // The default is proposed as it stands, without being limited to the range.
      if (RequestValue(defaultValue_, modifiers)) Invalidate();
      tracking_ = false;
    } else {
      tracking_ = true;
    }
  }
  HideMouse(!tracking_);
}

void NumericField::MouseDragged(const Point& movement, int modifiers) {
  MouseTrackWarper* warper = WarperInUse();
  if (!tracking_ || warper == nullptr) return;
  // The warper takes its movement by non-const reference, so it gets a copy.
  Point moved = movement;
  float next = warper->WarpMouseTrack(this, value_, moved, minimum_, maximum_);
  // Limited here as well, since a warper set from outside need not keep to the range. NaN fails
  // both comparisons and so reaches the check below.
  if (next > maximum_) next = maximum_;
  if (next < minimum_) next = minimum_;
  // A warper dividing by a degenerate scale must not put NaN into the value.
  if (!std::isfinite(next)) return;
  if (RequestValue(next, modifiers)) Invalidate();
}

void NumericField::MouseUp(int) {
  tracking_ = false;
  HideMouse(true);
}

void NumericField::SetValue(float value) {
  value_ = value;
  Invalidate();
}

void NumericField::SetTextRect(const Point& origin, const Size& size) {
  textOrigin_ = origin;
  textSize_ = size;
  Invalidate();
}

void NumericField::SetTextFont(std::int32_t kind, std::int32_t size) {
  fontKind_ = kind;
  fontSize_ = size;
  ApplyFont();
  Invalidate();
}

void NumericField::SetTextAlignment(std::int32_t code) {
  textAlignment_ = code;
  Invalidate();
}

void NumericField::SetBackgroundColor(const Color& color) {
  backgroundColor_ = color;
  Invalidate();
}

void NumericField::SetTextColor(const Color& color) {
  // The colour reaches the view only through SetFont, so a new one has to be applied like a new
  // font.
  textColor_ = color;
  ApplyFont();
  Invalidate();
}

bool NumericField::RequestValue(float value, std::int32_t modifiers) {
  // The client is asked before the value is stored: during the call GetValue still returns the old
  // one, and a SetValue made there is overwritten if the client then accepts.
  if (client_ == nullptr || !client_->NumericFieldChanged(this, value, modifiers)) return false;
  value_ = value;
  return true;
}

void NumericField::SetIncrementor(Incrementor* incrementor) { Replace(incrementor_, incrementor); }

void NumericField::SetMouseTrackWarper(MouseTrackWarper* warper) {
  Replace(warper_, warper);
  // A lent warper would otherwise still win over the new one in WarperInUse.
  borrowedWarper_ = nullptr;
}

void NumericField::SetStringDisplay(StringDisplay* display) {
  Replace(display_, display);
  borrowedDisplay_ = nullptr;
}

void NumericField::BorrowMouseTrackWarper(MouseTrackWarper* warper) {
  borrowedWarper_ = warper;
  // Deletes the owned warper, so the one lent must not be that same object.
  warper_.reset();
}

void NumericField::BorrowStringDisplay(StringDisplay* display) {
  borrowedDisplay_ = display;
  display_.reset();
}

void NumericField::SetRange(float minimum, float maximum) {
  // The value comes into the new range with the next accepted drag or wheel step.
  minimum_ = minimum;
  maximum_ = maximum;
}

void NumericField::ApplyFont() { SetFont(fontKind_, fontSize_, textColor_); }

MouseTrackWarper* NumericField::WarperInUse() const {
  return borrowedWarper_ != nullptr ? borrowedWarper_ : warper_.get();
}

StringDisplay* NumericField::DisplayInUse() const {
  return borrowedDisplay_ != nullptr ? borrowedDisplay_ : display_.get();
}
