#include "platform/input/SendInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/debug/DebugOutput.h"

namespace platform::input {
namespace {

std::mutex gMutex;
ScopedInputRecorder* gRecorder = nullptr;

// The X keysym of a Windows virtual-key code; NoSymbol when there is none.
KeySym KeySymForVirtualKey(WORD vk) {
  if (vk >= 'A' && vk <= 'Z') {
    return XK_a + (vk - 'A');
  }
  if (vk >= '0' && vk <= '9') {
    return XK_0 + (vk - '0');
  }
  if (vk >= 96 && vk <= 105) {
    return XK_KP_0 + (vk - 96);
  }
  if (vk >= 112 && vk <= 131) {
    return XK_F1 + (vk - 112);
  }
  switch (vk) {
    case 9: return XK_Tab;
    case 13: return XK_Return;
    case 32: return XK_space;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 106: return XK_KP_Multiply;
    case 107: return XK_KP_Add;
    case 109: return XK_KP_Subtract;
    case 110: return XK_KP_Decimal;
    case 111: return XK_KP_Divide;
    case 188: return XK_comma;
    case 189: return XK_minus;
    case 190: return XK_period;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x5B: return XK_Super_L;
    default: return NoSymbol;
  }
}

// The display connection, opened at the first key; none without a display
// that offers XTest.
class XTestDisplay {
 public:
  ~XTestDisplay() {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  Display* Get() {
    if (!tried_) {
      tried_ = true;
      if (std::getenv("DISPLAY") != nullptr) {
        display_ = XOpenDisplay(nullptr);
      }
      int event = 0, error = 0, major = 0, minor = 0;
      if (display_ != nullptr && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
      }
    }
    return display_;
  }

 private:
  bool tried_ = false;
  Display* display_ = nullptr;
};

bool SendToDisplay(Display* display, const KEYBDINPUT& input) {
  const KeySym symbol = KeySymForVirtualKey(input.wVk);
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) {
    return false;
  }
  const Bool press = (input.dwFlags & KEYEVENTF_KEYUP) == 0 ? True : False;
  const bool sent = XTestFakeKeyEvent(display, code, press, CurrentTime) != 0;
  XFlush(display);
  return sent;
}

void LogInput(const KEYBDINPUT& input) {
  char line[96];
  std::snprintf(line, sizeof line, "SendInput: key 0x%02X %s\n", input.wVk,
                (input.dwFlags & KEYEVENTF_KEYUP) != 0 ? "up" : "down");
  OutputDebugStringA(line);
}

}  // namespace

bool RecordInput(const KEYBDINPUT& input) {
  gRecorder->events_.push_back(input);
  return gRecorder->accept_;
}

ScopedInputRecorder::ScopedInputRecorder(bool accept) : accept_(accept) {
  std::lock_guard lock(gMutex);
  gRecorder = this;
}

ScopedInputRecorder::~ScopedInputRecorder() {
  std::lock_guard lock(gMutex);
  gRecorder = nullptr;
}

std::vector<KEYBDINPUT> ScopedInputRecorder::Events() const {
  std::lock_guard lock(gMutex);
  return events_;
}

}  // namespace platform::input

UINT SendInput(UINT count, INPUT* inputs, int size) {
  using namespace platform::input;
  if (inputs == nullptr || size != static_cast<int>(sizeof(INPUT))) {
    return 0;
  }
  static XTestDisplay display;
  std::lock_guard lock(gMutex);
  UINT inserted = 0;
  for (UINT i = 0; i < count; ++i) {
    if (inputs[i].type != INPUT_KEYBOARD) {
      continue;
    }
    const KEYBDINPUT& key = inputs[i].ki;
    bool accepted = false;
    if (gRecorder != nullptr) {
      accepted = RecordInput(key);
    } else if (Display* connection = display.Get()) {
      accepted = SendToDisplay(connection, key);
    } else {
      LogInput(key);
      accepted = true;
    }
    inserted += accepted ? 1 : 0;
  }
  return inserted;
}
