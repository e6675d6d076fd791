#pragma once
// The menu row of a top-level window with a menu bar: drawn by the layer
// above the client area, and the place where clicks open the bar's menus.

#include "platform/gui/WindowTable.h"

namespace platform::gui {

// Under the window table's lock. `hot`: the bar item shown open, -1 none.
void DrawMenuRow(Window& topLevel, int hot = -1);

// Opens the bar's menu under a screen point and sends the window what was
// chosen (WM_MENUCOMMAND for menus that notify by position, else
// WM_COMMAND). Runs a nested message loop until the menu closes.
void TrackMenuBar(HWND window, POINT screen);

}  // namespace platform::gui
