#pragma once
// Icons as images: what LoadIconW hands out, for the backends that show them.

#include <cairo.h>

#include "platform/gui/Windows.h"

namespace platform::gui {

// The icon's picture (owned by the icon, which lives as long as the
// process); null for no icon.
cairo_surface_t* IconImage(HICON icon);

}  // namespace platform::gui
