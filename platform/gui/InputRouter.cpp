/*
 * Turns raw pointer, wheel and key events into queued window messages, and answers the Win32 calls
 * that read or change the same state. The pointer's target comes from capture or a hit test, a
 * key's from focus or the active window, and Deliver posts the message with a snapshot of the keys
 * to the queue of the window's thread. TranslateMessage later makes characters from the shift bits
 * that KeyChanged stored in the message. Capture, leave tracking and the last press share one
 * mutex; key states are atomics outside it.
 */
#include "platform/gui/InputRouter.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/gui/Backend.h"
#include "platform/gui/Input.h"
#include "platform/gui/ThreadQueue.h"
#include "platform/gui/WindowDispatch.h"
#include "platform/gui/WindowTable.h"
#include "platform/gui/Windows.h"

namespace platform::gui::input {
namespace {

constexpr UINT kDoubleClickTime = 500;
// KeyChanged sets these two bits in a key message's lParam and CharacterOfKey reads them back.
constexpr LPARAM kShiftBit = LPARAM{1} << 25;
constexpr LPARAM kControlBit = LPARAM{1} << 26;
constexpr int kDoubleClickDistance = 4;

// Guards gCapture, gTracked and gLastPress. TargetAt takes it while holding the window table's
// lock, so code that holds it must not go on to take the table's lock, or two threads could
// deadlock.
std::mutex gMutex;
// Indexed by virtual key: bit 7 is set while the key is down, bit 0 flips at each new press.
std::array<std::atomic<BYTE>, 256> gKeyState{};
HWND gCapture = nullptr;
HWND gTracked = nullptr;
struct LastPress {
  HWND window = nullptr;
  int button = 0;
  DWORD time = 0;
  POINT at{0, 0};
  bool wasDouble = false;
} gLastPress;

bool Down(WORD virtualKey) { return (gKeyState[virtualKey].load() & 0x80) != 0; }

WPARAM MouseKeys() {
  WPARAM keys = 0;
  if (Down(VK_LBUTTON)) keys |= MK_LBUTTON;
  if (Down(VK_RBUTTON)) keys |= MK_RBUTTON;
  if (Down(VK_MBUTTON)) keys |= MK_MBUTTON;
  if (Down(VK_SHIFT)) keys |= MK_SHIFT;
  if (Down(VK_CONTROL)) keys |= MK_CONTROL;
  return keys;
}

KeyboardState KeyboardNow() {
  KeyboardState keys{};
  for (std::size_t key = 0; key < keys.size(); ++key) {
    keys[key] = gKeyState[key].load();
  }
  return keys;
}

// A window without a thread or a queue drops the message silently. The key snapshot is taken here,
// so callers update the key table first.
void Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD time, POINT screen) {
  const DWORD thread = WindowThread(window);
  if (thread == 0) {
    return;
  }
  if (auto queue = ThreadQueue::ForThread(thread)) {
    queue->PostInput(MSG{window, message, wParam, lParam, time, screen}, KeyboardNow());
  }
}

struct PointerTarget {
  HWND window = nullptr;
  HWND topLevel = nullptr;
  bool inMenuRow = false;
  POINT client{0, 0};
  bool doubleClicks = false;
};

// A captured window wins over the hit test, wherever the pointer is. The menu row lies above the
// client area: with a client origin of (100, 150) the point (120, 140) becomes (20, -10) and
// counts as the row. During capture a negative y is just a position outside. A handle the table
// does not find gives an empty target.
PointerTarget TargetAt(POINT screen) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  PointerTarget target;
  std::lock_guard inputLock(gMutex);
  target.window = gCapture ? gCapture : table.HitTest(screen);
  Window* window = table.Find(target.window);
  if (!window) {
    target.window = nullptr;
    return target;
  }
  target.topLevel = table.TopLevelOf(target.window)->handle;
  const POINT origin = table.ClientOrigin(*window);
  target.client = POINT{screen.x - origin.x, screen.y - origin.y};
  target.inMenuRow = !gCapture && window->HasMenuRow() && target.client.y < 0;
  target.doubleClicks = (window->windowClass->style & CS_DBLCLKS) != 0;
  return target;
}

WORD ButtonKey(int button) { return button == 1 ? VK_LBUTTON : button == 2 ? VK_MBUTTON : VK_RBUTTON; }

// Relies on the Win32 numbering, where up and double click follow down: 0x201, 0x202, 0x203 for
// the left button.
UINT ButtonMessage(int button, bool down, bool doubleClick) {
  const UINT base = button == 1 ? WM_LBUTTONDOWN : button == 2 ? WM_MBUTTONDOWN : WM_RBUTTONDOWN;
  return !down ? base + 1 : doubleClick ? base + 2 : base;
}

// The toggle bit flips only when the key goes from up to down, so autorepeat leaves it alone: 0x00
// becomes 0x81 on a press, stays 0x81 on a repeat, and goes to 0x01 on release and 0x80 on the
// next press.
void SetKey(WORD virtualKey, bool down) {
  BYTE state = gKeyState[virtualKey].load();
  if (down && (state & 0x80) == 0) {
    state ^= 0x01;
  }
  gKeyState[virtualKey] = down ? (state | 0x80) : (state & 0x7F);
}

}  // namespace

void PointerMoved(POINT screen, DWORD time) {
  PointerTarget target = TargetAt(screen);
  HWND leaving = nullptr;
  {
    // Clearing gTracked under the lock ends the tracking, so one request yields one WM_MOUSELEAVE,
    // posted ahead of the move to the new window.
    std::lock_guard lock(gMutex);
    if (gTracked && gTracked != target.window) {
      leaving = gTracked;
      gTracked = nullptr;
    }
  }
  if (leaving) {
    Deliver(leaving, WM_MOUSELEAVE, 0, 0, time, screen);
  }
  if (target.window && !target.inMenuRow) {
    Deliver(target.window, WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(target.client.x, target.client.y), time, screen);
  }
}

void ButtonChanged(POINT screen, int button, bool down, DWORD time) {
  PointerTarget target = TargetAt(screen);
  // Comes before the early return so that a button released over no window does not stay down, and
  // before Deliver so that a press carries its own MK_ flag and a release does not.
  SetKey(ButtonKey(button), down);
  if (!target.window) {
    return;
  }
  // Activation happens before the click is posted, and not while a window has the capture or when
  // the top level is marked WS_EX_NOACTIVATE.
  if (down && !GetCapture()) {
    HWND top = target.topLevel;
    if (top != GetActiveWindow() && (GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE) == 0) {
      Activate(top, WA_CLICKACTIVE);
    }
  }
  if (target.inMenuRow) {
    if (down && button == 1) {
      Deliver(target.window, WM_NCLBUTTONDOWN, HTMENU, MAKELPARAM(screen.x, screen.y), time, screen);
    }
    return;
  }
  bool doubleClick = false;
  if (down) {
    std::lock_guard lock(gMutex);
    // A double click cannot start another one, so a third quick press is a plain down again. The
    // unsigned subtraction survives a wrap of the clock: 0x10 - 0xFFFFFFF0 gives 32.
    doubleClick = target.doubleClicks && !gLastPress.wasDouble && gLastPress.window == target.window &&
                  gLastPress.button == button && time - gLastPress.time <= kDoubleClickTime &&
                  std::abs(screen.x - gLastPress.at.x) <= kDoubleClickDistance &&
                  std::abs(screen.y - gLastPress.at.y) <= kDoubleClickDistance;
    gLastPress = LastPress{target.window, button, time, screen, doubleClick};
  }
  Deliver(target.window, ButtonMessage(button, down, doubleClick), MouseKeys(),
          MAKELPARAM(target.client.x, target.client.y), time, screen);
}

// The pointer's position decides only when no window has the focus. A delta of -120 becomes 0xFF88
// in the high word of wParam, which GET_WHEEL_DELTA_WPARAM reads back as -120. The lParam holds
// screen, not client, coordinates.
void WheelTurned(POINT screen, int delta, DWORD time) {
  HWND target = GetFocus();
  if (!target) {
    target = TargetAt(screen).window;
  }
  if (target) {
    Deliver(target, WM_MOUSEWHEEL, (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | MouseKeys(),
            MAKELPARAM(screen.x, screen.y), time, screen);
  }
}

void KeyChanged(WORD virtualKey, bool down, POINT screen, DWORD time) {
  const bool wasDown = Down(virtualKey);
  SetKey(virtualKey, down);
  HWND target = GetFocus() ? GetFocus() : GetActiveWindow();
  if (!target) {
    return;
  }
  // Alt without Ctrl, or F10, makes system keys.
  const bool system = (Down(VK_MENU) && !Down(VK_CONTROL)) || virtualKey == VK_F10;
  const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The low word is a repeat count of 1. Bit 30 says the key was down before, bit 31 that it is
  // being released and bit 29 that Alt is held, so a plain release carries 0xC0000001.
  LPARAM lParam = 1;
  if (wasDown) {
    lParam |= LPARAM{1} << 30;
  }
  if (!down) {
    lParam |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
  }
  if (Down(VK_MENU)) {
    lParam |= LPARAM{1} << 29;
  }
  // The shift state at the press, kept in bits the keyboard leaves unused, so
  // the character is the one typed even when translated after the release.
  if (Down(VK_SHIFT)) {
    lParam |= kShiftBit;
  }
  if (Down(VK_CONTROL)) {
    lParam |= kControlBit;
  }
  Deliver(target, message, virtualKey, lParam, time, screen);
}

// Posts no message, and repeating a state already stored changes nothing, not even the toggle bit.
void ModifiersHeld(bool shift, bool control, bool alt) {
  SetKey(VK_SHIFT, shift);
  SetKey(VK_CONTROL, control);
  SetKey(VK_MENU, alt);
}

void CloseRequested(HWND topLevel) { Deliver(topLevel, WM_CLOSE, 0, 0, 0, CurrentBackend().Pointer()); }

void ApplicationDeactivated() { DeactivateApplication(); }

// With Ctrl only letters type something, C giving 3; with Alt alone nothing does.
WCHAR CharacterOfKey(WORD virtualKey, LPARAM keyData) {
  const bool shift = (keyData & kShiftBit) != 0;
  const bool control = (keyData & kControlBit) != 0;
  if (control || (keyData & (LPARAM{1} << 29)) != 0) {
    // Ctrl+letter types the control character, as on Windows.
    return control && virtualKey >= 'A' && virtualKey <= 'Z' ? static_cast<WCHAR>(virtualKey - 'A' + 1) : 0;
  }
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    return static_cast<WCHAR>(shift ? virtualKey : virtualKey + ('a' - 'A'));
  }
  if (virtualKey >= '0' && virtualKey <= '9') {
    static constexpr char16_t kShifted[] = u")!@#$%^&*(";
    return shift ? kShifted[virtualKey - '0'] : static_cast<WCHAR>(virtualKey);
  }
  switch (virtualKey) {
    case VK_SPACE:
      return u' ';
    case VK_RETURN:
      return u'\r';
    case VK_BACK:
      return 8;
    case VK_TAB:
      return u'\t';
    case VK_ESCAPE:
      return 27;
    case VK_OEM_MINUS:
      return shift ? u'_' : u'-';
    case VK_OEM_PLUS:
      return shift ? u'+' : u'=';
    case VK_OEM_COMMA:
      return shift ? u'<' : u',';
    case VK_OEM_PERIOD:
      return shift ? u'>' : u'.';
    default:
      return 0;
  }
}

// The last press is reset too, so that a new window given the same handle cannot complete the old
// one's double click.
void ForgetWindow(HWND window) {
  std::lock_guard lock(gMutex);
  if (gCapture == window) {
    gCapture = nullptr;
  }
  if (gTracked == window) {
    gTracked = nullptr;
  }
  if (gLastPress.window == window) {
    gLastPress = LastPress{};
  }
}

}  // namespace platform::gui::input

using namespace platform::gui::input;

namespace {

// 0x8000 is the sign bit of a SHORT, so a held key reads as negative.
SHORT KeyStateWord(BYTE state) { return static_cast<SHORT>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01)); }

}  // namespace

SHORT GetKeyState(int virtualKey) {
  return KeyStateWord(platform::gui::ThreadQueue::Current().KeyState()[static_cast<BYTE>(virtualKey)]);
}

SHORT GetAsyncKeyState(int virtualKey) { return KeyStateWord(gKeyState[static_cast<BYTE>(virtualKey)].load()); }

// A high byte of 1 means Shift: 'a' gives 0x41, 'A' gives 0x141 and '+' gives 0x1BB.
SHORT VkKeyScanW(WCHAR character) {
  if (character >= u'a' && character <= u'z') {
    return static_cast<SHORT>(character - u'a' + 'A');
  }
  if (character >= u'A' && character <= u'Z') {
    return static_cast<SHORT>(0x100 | character);
  }
  if (character >= u'0' && character <= u'9') {
    return static_cast<SHORT>(character);
  }
  switch (character) {
    case u' ':
      return VK_SPACE;
    case u'\r':
      return VK_RETURN;
    case u'\t':
      return VK_TAB;
    case u'-':
      return VK_OEM_MINUS;
    case u'=':
      return VK_OEM_PLUS;
    case u'+':
      return static_cast<SHORT>(0x100 | VK_OEM_PLUS);
    case u',':
      return VK_OEM_COMMA;
    case u'.':
      return VK_OEM_PERIOD;
    default:
      return -1;
  }
}

// The character message is posted, not sent, and keeps the key message's lParam.
BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) {
    return FALSE;
  }
  const WCHAR character = CharacterOfKey(static_cast<WORD>(message->wParam), message->lParam);
  if (character == 0) {
    return FALSE;
  }
  const UINT charMessage = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  PostMessageW(message->hwnd, charMessage, character, message->lParam);
  return TRUE;
}

HWND SetCapture(HWND window) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(gMutex);
    previous = gCapture;
    gCapture = window;
  }
  // Sent after the mutex is released, because the handler may call GetCapture or SetCapture, which
  // lock it again.
  if (previous && previous != window) {
    SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  }
  return previous;
}

BOOL ReleaseCapture() {
  SetCapture(nullptr);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(gMutex);
  return gCapture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT) || !IsWindow(track->hwndTrack)) {
    return FALSE;
  }
  std::lock_guard lock(gMutex);
  if ((track->dwFlags & TME_CANCEL) != 0) {
    if (gTracked == track->hwndTrack) {
      gTracked = nullptr;
    }
  } else if ((track->dwFlags & TME_LEAVE) != 0) {
    gTracked = track->hwndTrack;
  }
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) {
    return FALSE;
  }
  *point = platform::gui::CurrentBackend().Pointer();
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  platform::gui::CurrentBackend().MovePointer(POINT{x, y});
  return TRUE;
}

// Calls nest: two hides bring the counter to -2, and it takes two shows to get the cursor back.
int ShowCursor(BOOL show) {
  static std::atomic<int> counter{0};
  const int now = show ? ++counter : --counter;
  platform::gui::CurrentBackend().SetCursorVisible(now >= 0);
  return now;
}
