/*
 * Turns a root window's mouse, key, focus and tooltip messages into calls on the views below it.
 * HandleMouse sorts mouse messages to the helpers, which use FindView to pick a view and ToLocal
 * to give it the point in its own coordinates. One InputState, shared by all roots, remembers the
 * key focus, the pressed view and the tooltip's view between messages. Its view pointers do not
 * own anything, so ForgetView must run before a view is destroyed. A press stores the target that
 * later drags and the release go to.
 */
#include "analyzer/framework/ViewInput.h"

#include <cwctype>
#include <map>
#include <memory>

#include "analyzer/framework/MenuHandle.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/View.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/controls/ToolTips.h"

namespace Grandel {
namespace {

// The pointer hidden during a drag; it comes back where it was pressed.
// Places come from the messages, not from the pointer as it is now: a hand
// faster than the program has moved on before the press is handled.
class WithMouseHidden {
 public:
  // ShowCursor keeps a counter, not a switch, so this FALSE must be matched by exactly one TRUE in
  // the destructor.
  explicit WithMouseHidden(POINT pressedAt) : saved_(pressedAt), current_(pressedAt) { ShowCursor(FALSE); }
  ~WithMouseHidden() {
    SetCursorPos(saved_.x, saved_.y);
    ShowCursor(TRUE);
  }
  // A copy would run the destructor twice and upset the cursor counter.
  WithMouseHidden(const WithMouseHidden&) = delete;
  WithMouseHidden& operator=(const WithMouseHidden&) = delete;

  // The movement since the last position seen.
  Point Movement(POINT now) {
    // Pressed at (100, 100), a drag to (103, 98) gives (3, -2); a further one to (105, 98) gives
    // (2, 0).
    const Point delta{static_cast<float>(now.x - current_.x), static_cast<float>(now.y - current_.y)};
    current_ = now;
    return delta;
  }

 private:
  POINT saved_{};
  POINT current_{};
};

struct InputState {
  SubView* keyFocus = nullptr;
  SubView* mouseTarget = nullptr;
  SubView* toolTipView = nullptr;
  Point lastMousePoint;
  // On the screen, where the last left press happened.
  POINT pressedAt{};
  // Set only while a drag hides the pointer; destroying it puts the pointer back and shows it.
  std::unique_ptr<WithMouseHidden> mouseHidden;
};

InputState& State() {
  static InputState state;
  return state;
}

// Local coordinates of a point in the nearest window's client coordinates.
Point ToLocal(const SubView& view, Point point) {
  // Takes off each frame's origin up to the view that has a window. For a child at (5, 5) in a
  // panel at (10, 20), the point (30, 40) becomes (15, 15).
  for (const SubView* v = &view; v != nullptr && v->Window() == nullptr; v = v->Parent()) {
    point.x -= v->Frame().x;
    point.y -= v->Frame().y;
  }
  return point;
}

POINT OnScreen(const SubView& root, Point point) {
  POINT screen{static_cast<LONG>(point.x), static_cast<LONG>(point.y)};
  ClientToScreen(root.Window(), &screen);
  return screen;
}

void SendToolTip(const SubView& root, UINT message, WPARAM wParam, LPARAM lParam = 0) {
  if (root.ToolTip() != nullptr) SendMessageW(root.ToolTip(), message, wParam, lParam);
}

// All four edges count as inside, but a rectangle without width or height contains nothing.
bool Contains(const Rect& bounds, Point point) {
  return bounds.width > 0 && bounds.height > 0 && point.x >= bounds.x && point.y >= bounds.y &&
         point.x <= bounds.x + bounds.width && point.y <= bounds.y + bounds.height;
}

// Tells every shown tracking view under the point about the motion, even if another view lies on
// top. Leaving is reported once, when the inside flag flips, with (0, 0) as the point.
void TrackMotion(SubView& root, Point point, int modifiers) {
  for (SubView* tracked : root.TrackedViews()) {
    if (!tracked->IsShown()) continue;
    const Point local = ToLocal(*tracked, point);
    if (Contains(tracked->Owner()->GetBounds(), local)) {
      tracked->SetMouseInside(true);
      tracked->Owner()->MouseMoved(false, local, modifiers);
    } else if (tracked->MouseInside()) {
      tracked->SetMouseInside(false);
      tracked->Owner()->MouseMoved(true, {0, 0}, modifiers);
    }
  }
}

void RelayToToolTip(const SubView& root, UINT message, WPARAM wParam, LPARAM lParam) {
  if (root.ToolTip() == nullptr) return;
  // The tooltip control times and places its tip from the mouse messages relayed here; it does not
  // receive the window's own.
  MSG relayed{root.Window(), message, wParam, lParam, 0, {}};
  GetCursorPos(&relayed.pt);
  SendMessageW(root.ToolTip(), TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}

void MouseMove(SubView& root, WPARAM wParam, Point point, int modifiers) {
  InputState& input = State();
  // While the pointer is hidden, MouseDragged receives the movement since the last event;
  // otherwise it receives the local position. Either way the drag stays with the pressed view,
  // wherever the pointer is, and hover handling is skipped.
  if ((wParam & MK_LBUTTON) && input.mouseTarget != nullptr && input.mouseTarget->EnabledInChain()) {
    if (input.mouseHidden) {
      input.mouseTarget->Owner()->MouseDragged(input.mouseHidden->Movement(OnScreen(root, point)), modifiers);
    } else {
      input.mouseTarget->Owner()->MouseDragged(ToLocal(*input.mouseTarget, point), modifiers);
    }
    return;
  }
  SubView* hit = FindView(root, point, HitTest::kToolTip);
  // The whole window is a single tool to the control, so it cannot notice a move from one view to
  // another. Switching it off and on drops the old tip and lets a new one start.
  if (hit != input.toolTipView) {
    input.toolTipView = hit;
    SendToolTip(root, TTM_ACTIVATE, FALSE);
    SendToolTip(root, TTM_ACTIVATE, TRUE);
  }
  // Windows can send WM_MOUSEMOVE when the pointer has not moved, so the position is compared
  // first. HandleNotify later looks up the tip's text at the point stored here.
  if (!(point == input.lastMousePoint)) {
    input.lastMousePoint = point;
    SendToolTip(root, TTM_ACTIVATE, TRUE);
    input.toolTipView = hit;
  }
  // A leave request is good for one WM_MOUSELEAVE only. The flag avoids asking on each move, and
  // MouseLeft clears it so that the next entry asks again.
  if (!root.LeaveTracking()) {
    root.SetLeaveTracking(true);
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, root.Window(), 0};
    TrackMouseEvent(&track);
  }
  TrackMotion(root, point, modifiers);
}

void LeftPress(SubView& root, UINT message, Point point, int modifiers) {
  InputState& input = State();
  // With the capture, drags and the release arrive even when the pointer is outside the window.
  if (GetCapture() != root.Window()) SetCapture(root.Window());
  // HideMouse takes this as the place to which the hidden pointer returns.
  input.pressedAt = OnScreen(root, point);
  // Pop-up menus opened from here on belong to the pressed window.
  SetPopUpOwner(root.Window());
  input.mouseTarget = FindView(root, point, HitTest::kFeature, kFeatureMouseDown);
  if (input.mouseTarget == nullptr || !input.mouseTarget->EnabledInChain()) return;
  // The copy is there to compare with: ForgetView clears the shared pointer if the view goes away
  // during SetKeyFocus.
  SubView* target = input.mouseTarget;
  SetKeyFocus(*target, true);
  // The focus change may have ended the target; only a live one is pressed.
  if (input.mouseTarget != target) return;
  target->Owner()->MouseDown(ToLocal(*target, point), modifiers, message == WM_LBUTTONDBLCLK);
  SendToolTip(root, TTM_ACTIVATE, FALSE);
  // With no view remembered, the next hover over a view that has a tip counts as a change and
  // restarts the tip.
  input.toolTipView = nullptr;
}

// A release always ends the press: capture, hidden pointer and target go,
// even when the target or the root has been disabled meanwhile.
void LeftRelease(SubView& root, Point point, int modifiers) {
  InputState& input = State();
  SubView* target = input.mouseTarget;
  // MouseUp runs while the target is still set, because HideMouse does nothing without one.
  if (target != nullptr && target->EnabledInChain()) target->Owner()->MouseUp(modifiers);
  ReleaseCapture();
  input.mouseTarget = nullptr;
  input.mouseHidden.reset();
  // Drags skip motion tracking, so the inside flags are brought up to date here.
  TrackMotion(root, point, modifiers);
  SendToolTip(root, TTM_ACTIVATE, TRUE);
  input.toolTipView = &root;
}

void Wheel(SubView& root, WPARAM wParam, LPARAM lParam, int modifiers) {
  InputState& input = State();
  // Unlike the other mouse messages, WM_MOUSEWHEEL carries screen coordinates, so the point is
  // converted here and not taken from HandleMouse.
  POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(root.Window(), &screen);
  const Point point{static_cast<float>(screen.x), static_cast<float>(screen.y)};
  // Kept in the shared state so that HandleMouse can redraw the scrolled view afterwards.
  input.mouseTarget = FindView(root, point, HitTest::kFeature, kFeatureScrollWheel);
  if (input.mouseTarget == nullptr || !input.mouseTarget->EnabledInChain()) return;
  input.mouseTarget->Owner()->ScrollWheel(ToLocal(*input.mouseTarget, point), modifiers, 0,
                                          GET_WHEEL_DELTA_WPARAM(wParam));
}

void MouseLeft(SubView& root, int modifiers) {
  root.SetLeaveTracking(false);
  for (SubView* tracked : root.TrackedViews()) {
    if (!tracked->IsShown() || !tracked->MouseInside()) continue;
    tracked->SetMouseInside(false);
    tracked->Owner()->MouseMoved(true, {0, 0}, modifiers);
  }
}

// Several keys may share a code: 0x0C and 0x1B both give 27, and 0x2D and 0x2F both give 5. The
// table therefore cannot be read backwards.
const std::map<WPARAM, int>& KeyCodes() {
  static const std::map<WPARAM, int> codes{
      {0x08, 8}, {0x09, 9},  {0x0C, 27}, {0x0D, 13}, {0x1B, 27}, {0x21, 11}, {0x22, 12},  {0x23, 4},
      {0x24, 1}, {0x25, 28}, {0x26, 30}, {0x27, 29}, {0x28, 31}, {0x2D, 5},  {0x2E, 127}, {0x2F, 5},
  };
  return codes;
}

}  // namespace

int CurrentModifiers() {
  int modifiers = 0;
  // GetKeyState sets the high bit for a key that is down, which makes the result negative.
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= kModifierControl;
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= kModifierShift;
  if (GetKeyState(VK_MENU) < 0) modifiers |= kModifierAlt;
  return modifiers;
}

int SpecialKeyCode(WPARAM virtualKey) {
  const auto& codes = KeyCodes();
  auto found = codes.find(virtualKey);
  return found == codes.end() ? 0 : found->second;
}

// Searches depth first, and a view is considered only after its children. For a frame at (10, 20),
// the point (30, 40) reaches the children as (20, 20). A hidden or empty view hides its whole
// subtree from the search.
SubView* FindView(SubView& view, Point point, HitTest test, int feature) {
  const Rect& frame = view.Frame();
  if (!view.IsShown() || !(frame.width > 0) || !(frame.height > 0)) return nullptr;
  // A view with its own window gets points already in client coordinates, so its frame origin must
  // not be taken off again.
  const Rect area{view.Window() != nullptr ? 0 : frame.x, view.Window() != nullptr ? 0 : frame.y, frame.width,
                  frame.height};
  if (point.x < area.x || point.y < area.y || point.x > area.x + area.width || point.y > area.y + area.height) {
    return nullptr;
  }
  const Point inside{point.x - area.x, point.y - area.y};
  const auto& children = view.Children();
  // Later children lie on top, hence the reverse order.
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    if (SubView* found = FindView(**child, inside, test, feature)) return found;
  }
  const bool passes = test == HitTest::kToolTip ? !view.ToolTipText().empty() : view.Owner()->SupportsFeature(feature);
  return passes ? &view : nullptr;
}

void HandleMouse(SubView& root, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONUP) {
    // Ending a press does not wait for an enabled root.
    LeftRelease(root, {static_cast<float>(GET_X_LPARAM(lParam)), static_cast<float>(GET_Y_LPARAM(lParam))},
                CurrentModifiers());
    if (State().mouseTarget != nullptr && State().mouseTarget->IsDirty()) State().mouseTarget->Owner()->UpdateNow();
    return;
  }
  if (!root.EnabledInChain()) return;
  const int modifiers = CurrentModifiers();
  RelayToToolTip(root, message, wParam, lParam);
  const Point point{static_cast<float>(GET_X_LPARAM(lParam)), static_cast<float>(GET_Y_LPARAM(lParam))};
  switch (message) {
    case WM_MOUSEMOVE:
      MouseMove(root, wParam, point, modifiers);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      LeftPress(root, message, point, modifiers);
      break;
    case WM_MOUSEWHEEL:
      Wheel(root, wParam, lParam, modifiers);
      break;
    case WM_MOUSELEAVE:
      MouseLeft(root, modifiers);
      break;
    default:
      break;
  }
  // Redraws at once if the handler left the target dirty, so that a drag shows its effect without
  // waiting for a later paint.
  SubView* target = State().mouseTarget;
  if (target != nullptr && target->IsDirty()) target->Owner()->UpdateNow();
}

bool HandleKey(SubView& root, UINT message, WPARAM wParam) {
  if (!root.EnabledInChain()) return false;
  UString text;
  int code = 0;
  if (message == WM_CHAR) {
    // Keys such as Backspace also arrive as a key message with a code from SpecialKeyCode; passing
    // on their control character would deliver them twice.
    if (std::iswcntrl(static_cast<wint_t>(wParam))) return true;
    text = UString(std::u16string(1, static_cast<char16_t>(wParam)));
  } else {
    code = SpecialKeyCode(wParam);
    if (code == 0) return false;
  }
  const int modifiers = CurrentModifiers();
  SubView* focus = State().keyFocus;
  // The root gets the key only if the focused view is missing, disabled or declines it. The root's
  // own answer is ignored, and the key counts as handled.
  if (focus != nullptr && focus->EnabledInChain() && focus->Owner()->HandleKey(text, modifiers, code)) return true;
  root.Owner()->HandleKey(text, modifiers, code);
  return true;
}

void HandleFocus(SubView&, UINT message) {
  // The key focus is kept when the window loses focus, so the same view is told again when the
  // window regains it.
  SubView* focus = State().keyFocus;
  if (focus != nullptr && focus->EnabledInChain()) focus->Owner()->FocusChanged(message == WM_SETFOCUS);
}

std::optional<LRESULT> HandleNotify(SubView& root, WPARAM wParam, LPARAM lParam) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header == nullptr) return std::nullopt;
  if (header->code == TTN_SHOW || header->code == TTN_POP) return 0;
  if (header->code != TTN_GETDISPINFOW) return std::nullopt;
  if (reinterpret_cast<HWND>(wParam) != root.Window()) return 0;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
  SubView* hit = FindView(root, State().lastMousePoint, HitTest::kToolTip);
  if (hit != nullptr && !hit->ToolTipText().empty()) {
    // The control is given a pointer into the view's own string, so that text must stay unchanged
    // while the control reads it.
    info->lpszText = const_cast<WCHAR*>(hit->ToolTipText().c_str());
    // Setting a maximum width also turns on line wrapping; a root 600 wide gives tips up to 400.
    SendToolTip(root, TTM_SETMAXTIPWIDTH, 0, static_cast<LPARAM>(root.Frame().width * 2 / 3));
  } else {
    info->szText[0] = 0;
    info->lpszText = info->szText;
  }
  info->hinst = nullptr;
  return 0;
}

void CreateToolTip(SubView& root) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  HWND toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, root.Window(), nullptr, nullptr, nullptr);
  // Stored even when creation failed: with a null handle, SendToolTip and RelayToToolTip do
  // nothing.
  root.SetToolTipWindow(toolTip);
  if (toolTip == nullptr) return;
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_ABSOLUTE;
  tool.hwnd = root.Window();
  tool.uId = reinterpret_cast<UINT_PTR>(root.Window());
  // Makes the control ask for the text through TTN_GETDISPINFOW each time, which HandleNotify
  // answers for the view under the pointer.
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(toolTip, TTM_ACTIVATE, TRUE, 0);
}

void SetKeyFocus(SubView& view, bool focus) {
  InputState& input = State();
  SubView* window = view.FindHWNDOwner();
  SetFocus(window != nullptr ? window->Window() : nullptr);
  if (focus && view.EnabledInChain()) {
    // The old holder is asked to give up the focus even if the new view turns out not to take it.
    if (input.keyFocus != nullptr && input.keyFocus != &view) input.keyFocus->Owner()->SetKeyFocus(false);
    if (!view.Owner()->SupportsFeature(kFeatureKeyFocus)) {
      if (input.keyFocus == &view) {
        input.keyFocus = nullptr;
        view.Owner()->FocusChanged(false);
      }
      return;
    }
    input.keyFocus = &view;
    view.Owner()->FocusChanged(true);
  } else if (input.keyFocus == &view) {
    input.keyFocus = nullptr;
    view.Owner()->FocusChanged(false);
  }
}

void HideMouse(bool restore) {
  InputState& input = State();
  // Only a pressed view can hide the pointer. With `restore` set, the reset alone brings it back.
  if (input.mouseTarget == nullptr) return;
  input.mouseHidden.reset();
  if (!restore) input.mouseHidden = std::make_unique<WithMouseHidden>(input.pressedAt);
}

void ForgetView(SubView* view) {
  InputState& input = State();
  // Only drops the pointers; unlike SetKeyFocus, it makes no call on the view that is going away.
  if (input.keyFocus == view) input.keyFocus = nullptr;
  if (input.mouseTarget == view) input.mouseTarget = nullptr;
  if (input.toolTipView == view) input.toolTipView = nullptr;
  if (view != nullptr && view->Window() != nullptr && GetPopUpOwner() == view->Window()) SetPopUpOwner(nullptr);
}

}  // namespace Grandel
