#pragma once
// What the message loop asks of the window layer.

#include "platform/gui/WinUser.h"

namespace platform::gui {

// The thread that owns a window; 0 when it is not a live window.
DWORD WindowThread(HWND window);
// Calls the window's procedure with a message taken from the queue.
LRESULT DispatchToWindow(const MSG& message);

// Makes the top-level window of `window` the active one (front, desktop
// focus, WM_ACTIVATE and, when the program was inactive, WM_ACTIVATEAPP);
// answers the one active before.
HWND Activate(HWND window, WPARAM how);
// Lets the calling thread's queue make WM_PAINT for its windows.
void InstallPaintFinder();
// No window of the program is active any more.
void DeactivateApplication();

}  // namespace platform::gui
