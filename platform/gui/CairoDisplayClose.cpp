#include "platform/gui/CairoDisplayClose.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <mutex>
#include <vector>

namespace platform::gui {
namespace {

// Big enough for cairo to place it in shared memory.
constexpr int kScratchSide = 8;

// The records of closed connections that something in cairo still holds.
// Never destroyed: a connection may close at a thread's exit after the
// static objects are gone, and leak checking runs later still.
std::mutex gClosedRecordsMutex;
std::vector<cairo_device_t*>& ClosedRecords() {
  static auto* records = new std::vector<cairo_device_t*>;
  return *records;
}

// Cairo reaps the uploads the server has finished with only when it makes a
// new one; a scratch image made after a round trip reaps them all and, never
// sent, is freed at once.
void ReapUploads(cairo_surface_t* surface) {
  XSync(cairo_xlib_surface_get_display(surface), False);
  cairo_surface_destroy(cairo_surface_create_similar_image(surface, CAIRO_FORMAT_ARGB32, kScratchSide, kScratchSide));
}

}  // namespace

void CloseDisplayCairoDrewOn(Display* display) {
  const int screen = DefaultScreen(display);
  cairo_surface_t* root =
      cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen), 1, 1);
  ReapUploads(root);
  cairo_device_t* record = cairo_device_reference(cairo_surface_get_device(root));
  cairo_surface_destroy(root);
  XCloseDisplay(display);
  if (cairo_device_get_reference_count(record) == 1) {
    cairo_device_destroy(record);
    return;
  }
  std::lock_guard lock(gClosedRecordsMutex);
  ClosedRecords().push_back(record);
}

}  // namespace platform::gui
