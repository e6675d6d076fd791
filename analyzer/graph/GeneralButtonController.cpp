/*
 * Keeps a button's state in step with a bound value and draws the matching frame. AllowStateChange
 * carries the user's change to the value once the client agrees, while ValueChanged and BindValue
 * carry the value back through FollowDisplay. Draw picks a grid row from the state and the active
 * flag, then shifts the image so that this frame falls inside the clip.
 */
#include "analyzer/graph/GeneralButtonController.h"

#include "analyzer/framework/ViewInput.h"

namespace {

// Packs the modifiers into bits, so Shift with Alt gives 1 + 4 = 5.
std::int32_t GangFlags(std::int32_t modifiers) {
  std::int32_t flags = 0;
  if (modifiers & Grandel::kModifierShift) flags |= 1;
  if (modifiers & Grandel::kModifierControl) flags |= 2;
  if (modifiers & ButtonView::kAlt) flags |= 4;
  return flags;
}

bool HasArea(const Rect& rect) { return rect.width > 0 && rect.height > 0; }

}  // namespace

ButtonGrid CheckBoxGrid() {
  constexpr float kFrame = 10;
  ButtonGrid grid;
  for (Rect& row : grid.rows) row = {0, 0, kFrame, kFrame};
  for (int on : {ButtonGrid::kOn, ButtonGrid::kPressedOn, ButtonGrid::kInactiveOn}) grid.rows[on].x = kFrame;
  return grid;
}

GeneralButtonController::GeneralButtonController(Grandel::PngImage* buttonImage, float width, float height,
                                                 const ButtonGrid& buttonGrid)
    : image(buttonImage), grid(buttonGrid) {
  SetSize(width, height);
}

GeneralButtonController::~GeneralButtonController() { UnbindValue(); }

void GeneralButtonController::BindValue(Value* newValue) {
  // Left bound, the old value would tell a control that is gone.
  UnbindValue();
  value = newValue;
  if (value == nullptr) {
    // With no value to follow, the button settles to off.
    FollowDisplay(0, true);
    return;
  }
  value->AddListener(this);
  FollowDisplay(value->GetDisplayValue(), true);
}

void GeneralButtonController::UnbindValue() {
  if (value == nullptr) return;
  value->RemoveListener(this);
  value = nullptr;
}

// A display of 0.5 turns the button off while binding but leaves it alone on a later change. State
// is set only when on and off differ, so a pressed-on button is not reset to plain on by a 1.
void GeneralButtonController::FollowDisplay(float display, bool anyOtherTurnsOff) {
  const bool on = state == kButtonOn || state == kButtonPressedOn;
  if (display == 1.0f) {
    if (!on) SetState(kButtonOn);
  } else if (display == 0.0f || anyOtherTurnsOff) {
    if (on) SetState(kButtonOff);
  }
}

void GeneralButtonController::ValueChanged(Value*, float display) {
  FollowDisplay(display, false);
  Invalidate();
}

bool GeneralButtonController::AllowStateChange(std::int32_t newState, std::int32_t modifiers) {
  if (!AskClient(newState, modifiers)) return false;
  // States outside the four on and off ones are accepted without touching the value.
  if (value == nullptr || newState < kButtonOff || newState > kButtonPressedOn) return true;
  const bool on = newState == kButtonOn || newState == kButtonPressedOn;
  const float wanted = on ? 1.0f : 0.0f;
  // Skips the write when the value already shows the wanted state, as when pressed-on settles to
  // on after the press wrote 1.
  if (value->GetDisplayValue() != wanted) value->SetFromControl(wanted, GangFlags(modifiers), nullptr);
  return true;
}

void GeneralButtonController::Draw(Grandel::DrawingContext& context) {
  const Grandel::DrawingContext::WithSavedState saved(context);
  const Rect& button = grid.rows[ButtonGrid::kButton];
  context.ClipToRect(button);
  const bool on = state == kButtonOn || state == kButtonPressedOn;
  int row = on ? ButtonGrid::kInactiveOn : ButtonGrid::kInactiveOff;
  // Relies on the four state values counting up from 0 in the order of the rows from kOff.
  if (active) row = state >= kButtonOff && state <= kButtonPressedOn ? ButtonGrid::kOff + state : ButtonGrid::kOff;
  const Rect& frame = grid.rows[row];
  // A frame at x 10 for a button at x 0 draws the image at -10.
  if (image != nullptr) context.DrawImage(*image, {button.x - frame.x, button.y - frame.y});
  const bool pressed = row == ButtonGrid::kPressedOff || row == ButtonGrid::kPressedOn;
  const Rect& captionRect = grid.rows[pressed ? ButtonGrid::kPressedCaption : ButtonGrid::kCaption];
  if (!caption.empty() && HasArea(captionRect)) context.DrawText(caption, 2, captionRect);
}
