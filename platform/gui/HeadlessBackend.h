/*
 * Implements the backend interface without a display: window operations work on the image each
 * window owns, while the display list and pointer position are kept here. Showing, flushing,
 * focusing and hiding the cursor have no effect, so a snapshot works for a hidden window too.
 */
#pragma once
// Windows drawn into memory images; displays and the pointer are fixed or
// set by tests.

#include <mutex>

#include "platform/gui/Backend.h"
#include "platform/gui/Headless.h"

namespace platform::gui {

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  std::unique_ptr<NativeWindow> Create(Window& topLevel) override;
  void Show(Window&, bool) override {}
  void Place(Window& topLevel) override;
  cairo_surface_t* Surface(Window& topLevel) override;
  void Flush(Window&) override {}
  void Focus(Window&) override {}
  cairo_surface_t* Snapshot(Window& topLevel) override;
  std::vector<Monitor> Monitors() override;
  POINT Pointer() override;
  void MovePointer(POINT screen) override;
  void SetCursorVisible(bool) override {}

  void SetDisplays(std::vector<headless::Display> displays);

 private:
  // Guards the two fields below; Monitors returns copies, so callers hold no reference into the
  // list.
  std::mutex mutex_;
  std::vector<headless::Display> displays_;
  POINT pointer_{0, 0};
};

}  // namespace platform::gui
