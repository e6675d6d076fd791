#pragma once
// Keyboard input injection. With an X display (DISPLAY set and reachable) each
// key event goes to the X server through the XTest extension; without one it
// is written to the debugger output, so a headless rig still shows what would
// have been typed. A test can put a recorder in place of both.

#include <functional>
#include <vector>

#include "platform/base/WindowsTypes.h"

inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;

struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct INPUT {
  DWORD type;
  KEYBDINPUT ki;
};

// Sends each keyboard input in order; returns how many were inserted. Inputs
// of another type, a size other than sizeof(INPUT) and keys the display does
// not have are not inserted.
UINT SendInput(UINT count, INPUT* inputs, int size);

namespace platform::input {

// Takes the inputs of SendInput while it lives, in place of the display; the
// answer decides whether each counts as inserted.
class ScopedInputRecorder {
 public:
  explicit ScopedInputRecorder(bool accept = true);
  ~ScopedInputRecorder();
  ScopedInputRecorder(const ScopedInputRecorder&) = delete;
  ScopedInputRecorder& operator=(const ScopedInputRecorder&) = delete;

  std::vector<KEYBDINPUT> Events() const;

 private:
  bool accept_;
  std::vector<KEYBDINPUT> events_;
  friend bool RecordInput(const KEYBDINPUT& input);
};

}  // namespace platform::input
