#pragma once
// The menu row of a top-level window with a menu bar: drawn by the layer
// above the client area, and the place where clicks open the bar's menus.

#include "platform/gui/WindowTable.h"

namespace platform::gui {

// Under the table's lock.
void DrawMenuRow(Window& topLevel);

}  // namespace platform::gui
