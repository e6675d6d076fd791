#include "platform/gui/MenuRow.h"

#include "platform/gui/Backend.h"

namespace platform::gui {

void DrawMenuRow(Window& topLevel) {
  cairo_t* cairo = cairo_create(CurrentBackend().Surface(topLevel));
  cairo_set_source_rgb(cairo, 0.8, 0.8, 0.8);
  cairo_rectangle(cairo, 0, 0, topLevel.frame.right - topLevel.frame.left, kMenuRowHeight);
  cairo_fill(cairo);
  cairo_destroy(cairo);
}

}  // namespace platform::gui
