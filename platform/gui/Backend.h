#pragma once
// What a window system does for the layer: top-level windows with a surface
// to draw into, the desktop's keyboard focus, displays and the pointer.
// Children never reach it. Called under the window table's lock.

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/WindowTable.h"

namespace platform::gui {

struct Monitor {
  std::string name;
  RECT bounds;
  bool primary;
  int refreshHz;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // A hidden native window of the window's frame size.
  virtual std::unique_ptr<NativeWindow> Create(Window& topLevel) = 0;
  virtual void Show(Window& topLevel, bool visible) = 0;
  // After the frame moved or changed size.
  virtual void Place(Window& topLevel) = 0;
  // The whole frame: menu row and client area.
  virtual cairo_surface_t* Surface(Window& topLevel) = 0;
  // Makes what was drawn visible.
  virtual void Flush(Window& topLevel) = 0;
  virtual void Focus(Window& topLevel) = 0;
  // A copy of what the window shows, as an image surface the caller owns.
  virtual cairo_surface_t* Snapshot(Window& topLevel) = 0;
  // The primary first.
  virtual std::vector<Monitor> Monitors() = 0;
  virtual POINT Pointer() = 0;
  virtual void MovePointer(POINT screen) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
};

// The backend of this process: Xlib when a display can be opened, else
// headless. Chosen at the first window.
Backend& CurrentBackend();
bool IsHeadless();

}  // namespace platform::gui
