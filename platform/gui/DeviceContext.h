#pragma once
// A device context is a Cairo context on the surface of the window's
// top-level window, its origin at the client area's top-left corner and its
// clip the part of the client area the window may draw on now (children are
// left out). GDI+ draws through it.

#include <cairo.h>

#include "platform/gui/WinUser.h"

namespace platform::gui {

// Null for a handle that is not a live device context.
cairo_t* CairoOfDC(HDC dc);

}  // namespace platform::gui
