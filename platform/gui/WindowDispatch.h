#pragma once
// What the message loop asks of the window layer.

#include "platform/gui/WinUser.h"

namespace platform::gui {

// The thread that owns a window; 0 when it is not a live window.
DWORD WindowThread(HWND window);
// Calls the window's procedure with a message taken from the queue.
LRESULT DispatchToWindow(const MSG& message);

}  // namespace platform::gui
