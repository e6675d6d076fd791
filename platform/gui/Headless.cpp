/*
 * Feeds made-up pointer, wheel, key and close events into the input router, stamped with the
 * process clock, and takes pictures of top-level windows. Pointer events first move the backend's
 * pointer and then report the event, so a handler asking for the position gets the event's own
 * point.
 */
#include "platform/gui/Headless.h"

#include "platform/clock/Clock.h"
#include "platform/gui/HeadlessBackend.h"
#include "platform/gui/Input.h"
#include "platform/gui/InputRouter.h"
#include "platform/gui/WindowTable.h"

namespace platform::gui::headless {
namespace {

// The first call may choose the backend, so Use has to come earlier. The reference cast throws
// std::bad_cast if the process draws on a real display.
HeadlessBackend& Backend() { return dynamic_cast<HeadlessBackend&>(CurrentBackend()); }

// The cast keeps the low 32 bits, so the time wraps after about 49.7 days of milliseconds.
DWORD Now() { return static_cast<DWORD>(ProcessClock().Now() / kTicksPerMillisecond); }

}  // namespace

void SetDisplays(std::vector<Display> displays) { Backend().SetDisplays(std::move(displays)); }

void MovePointer(POINT screen) {
  Backend().MovePointer(screen);
  input::PointerMoved(screen, Now());
}

void PressButton(POINT screen, int button) {
  Backend().MovePointer(screen);
  input::ButtonChanged(screen, button, true, Now());
}

void ReleaseButton(POINT screen, int button) {
  Backend().MovePointer(screen);
  input::ButtonChanged(screen, button, false, Now());
}

void Click(POINT screen, int button) {
  PressButton(screen, button);
  ReleaseButton(screen, button);
}

void Wheel(POINT screen, int notches) {
  Backend().MovePointer(screen);
  // A notch is WHEEL_DELTA, 120 units: 2 notches give 240, and -1 gives -120.
  input::WheelTurned(screen, notches * WHEEL_DELTA, Now());
}

// Keys have no point of their own, so they carry the pointer's last position.
void PressKey(WORD virtualKey) { input::KeyChanged(virtualKey, true, Backend().Pointer(), Now()); }

void ReleaseKey(WORD virtualKey) { input::KeyChanged(virtualKey, false, Backend().Pointer(), Now()); }

void TypeKey(WORD virtualKey) {
  PressKey(virtualKey);
  ReleaseKey(virtualKey);
}

void RequestClose(HWND topLevel) { input::CloseRequested(topLevel); }

}  // namespace platform::gui::headless

namespace platform::gui {

cairo_surface_t* SnapshotWindow(HWND handle) {
  auto& table = WindowTable::Instance();
  // Held through the snapshot, so the window found cannot leave the table before its image is
  // copied.
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window || window->IsChild()) {
    return nullptr;
  }
  return CurrentBackend().Snapshot(*window);
}

bool SaveWindowPng(HWND window, const std::filesystem::path& path) {
  cairo_surface_t* image = SnapshotWindow(window);
  if (!image) {
    return false;
  }
  // The image is a copy, so the slow file write runs without the table's lock. It is destroyed
  // whether or not the write succeeds.
  const bool written = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return written;
}

}  // namespace platform::gui
