/*
 * Turns mouse presses, drags and releases into requests for one of four button states. Each
 * handler picks the next state from the current one and passes it to ChangeState, which asks the
 * client before storing it. Pressed states exist only between press and release, unless a request
 * is refused.
 */
#include "analyzer/graph/ButtonView.h"

namespace {

bool IsOnEdgeOrInside(const Rect& bounds, const Point& point) {
  if (!(bounds.width > 0) || !(bounds.height > 0)) return false;
  return bounds.x <= point.x && point.x <= bounds.x + bounds.width && bounds.y <= point.y &&
         point.y <= bounds.y + bounds.height;
}

}  // namespace

void ButtonView::SetState(std::int32_t newState) {
  state = newState;
  Invalidate();
}

bool ButtonView::AskClient(std::int32_t newState, std::int32_t modifiers) {
  return client == nullptr || client->ButtonEvent(this, newState, modifiers);
}

bool ButtonView::AllowStateChange(std::int32_t newState, std::int32_t modifiers) {
  return AskClient(newState, modifiers);
}

void ButtonView::ChangeState(std::int32_t newState, std::int32_t modifiers) {
  // The client is asked while state still holds the old value; its agreement then overwrites any
  // state it set during the call.
  if (AllowStateChange(newState, modifiers)) state = newState;
  Invalidate();
}

void ButtonView::MouseDown(const Point&, int modifiers, bool) {
  if (!active) return;
  if (momentary || state == kButtonOff) {
    ChangeState(kButtonPressedOn, modifiers);
  } else if (state == kButtonOn) {
    ChangeState(kButtonPressedOff, modifiers);
  }
}

void ButtonView::MouseDragged(const Point& point, int modifiers) {
  if (!active) return;
  if (IsOnEdgeOrInside(GetBounds(), point)) {
    if (state == kButtonOff) {
      ChangeState(kButtonPressedOn, modifiers);
    } else if (state == kButtonOn) {
      ChangeState(kButtonPressedOff, modifiers);
    }
    return;
  }
  // Leaving the button restores the state from before a toggle press, so a release outside finds
  // nothing to flip. Dragging back in presses it again.
  if (state == kButtonPressedOff) {
    ChangeState(kButtonOn, modifiers);
  } else if (state == kButtonPressedOn) {
    ChangeState(kButtonOff, modifiers);
  }
}

void ButtonView::MouseUp(int modifiers) {
  if (!active) return;
  // With kAlt held, a momentary button takes the toggle path instead: kButtonPressedOn becomes
  // kButtonOn and stays on.
  if (momentary && (modifiers & kAlt) == 0) {
    ChangeState(kButtonOff, modifiers);
  } else if (state == kButtonPressedOff) {
    ChangeState(kButtonOff, modifiers);
  } else if (state == kButtonPressedOn) {
    ChangeState(kButtonOn, modifiers);
  }
}
