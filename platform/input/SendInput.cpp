/*
 * Injects keyboard events and counts those accepted. SendInput checks the call, then under one
 * process-wide mutex hands each event to the active recorder, else to the X server, else to the
 * debug log. A recorder registers itself through a global pointer under the same mutex, so it can
 * come or go between calls but not in the middle of a batch.
 */
#include "platform/input/SendInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/debug/DebugOutput.h"
#include "platform/input/KeySyms.h"

namespace platform::input {
namespace {

std::mutex gMutex;
ScopedInputRecorder* gRecorder = nullptr;

// The display connection, opened at the first key; none without a display
// that offers XTest.
class XTestDisplay {
 public:
  ~XTestDisplay() {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  // Setting tried_ before the attempt makes a failed open final: later keys do not try again.
  // There is no locking here; SendInput calls this with gMutex held.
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
  // The keycode depends on the server's keyboard map, so a known keysym can still have no key
  // there.
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) {
    return false;
  }
  const Bool press = (input.dwFlags & KEYEVENTF_KEYUP) == 0 ? True : False;
  const bool sent = XTestFakeKeyEvent(display, code, press, CurrentTime) != 0;
  // Xlib queues requests in the client; without the flush the event could wait there for later
  // traffic.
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

// Needs gMutex held and gRecorder set. Locking here would deadlock, as std::mutex is not
// recursive. A refused event is stored too.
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
      // Other input types are passed over without ending the batch.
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
