/*
 * Gives each top-level window a Cairo image of its frame size, owned through the window's native
 * member. Drawing lands directly in that image, placing the window replaces it, and a snapshot
 * copies it. The backend's mutex covers the displays and the pointer but not the images, which
 * depend on the window table's lock held by callers.
 */
#include "platform/gui/HeadlessBackend.h"

#include <algorithm>

#include "platform/gui/InputRouter.h"
#include "platform/gui/ThreadQueue.h"

namespace platform::gui {
namespace {

class MemoryWindow final : public NativeWindow {
 public:
  explicit MemoryWindow(const RECT& frame) : image_(MakeImage(frame)) {}
  ~MemoryWindow() override { cairo_surface_destroy(image_); }
  MemoryWindow(const MemoryWindow&) = delete;
  MemoryWindow& operator=(const MemoryWindow&) = delete;

  // Borrowed from the window: the next Resize or the window's end destroys it unless the caller
  // takes a reference.
  cairo_surface_t* Image() const { return image_; }

  // Keeps what was drawn where it still fits, as a window system would until
  // the window repaints.
  void Resize(const RECT& frame) {
    // The old image is the source of the copy, so it must live until the paint is done. Going from
    // 100x100 to 150x80 keeps the top-left 100x80 and leaves a white strip 50 wide.
    cairo_surface_t* resized = MakeImage(frame);
    cairo_t* cairo = cairo_create(resized);
    cairo_set_source_surface(cairo, image_, 0, 0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    cairo_surface_destroy(image_);
    image_ = resized;
  }

 private:
  // White, as a new window on the display starts.
  static cairo_surface_t* MakeImage(const RECT& frame) {
    // Each side is at least one pixel, so an empty frame still has something to draw into: 0x30
    // becomes 1x30.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<LONG>(1, frame.right - frame.left),
                                                        std::max<LONG>(1, frame.bottom - frame.top));
    cairo_t* cairo = cairo_create(image);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    return image;
  }

  cairo_surface_t* image_;
};

// The unchecked cast holds because the process has one backend and Create makes only MemoryWindow
// objects. The native window must already be set.
MemoryWindow& Memory(Window& window) { return static_cast<MemoryWindow&>(*window.native); }

}  // namespace

HeadlessBackend::HeadlessBackend() : displays_{{"\\\\.\\DISPLAY1", RECT{0, 0, 1920, 1080}, true}} {}

std::unique_ptr<NativeWindow> HeadlessBackend::Create(Window& topLevel) {
  return std::make_unique<MemoryWindow>(topLevel.frame);
}

// A move without a change of size also gets a new image, so a surface fetched earlier is no longer
// the window's.
void HeadlessBackend::Place(Window& topLevel) { Memory(topLevel).Resize(topLevel.frame); }

cairo_surface_t* HeadlessBackend::Surface(Window& topLevel) { return Memory(topLevel).Image(); }

cairo_surface_t* HeadlessBackend::Snapshot(Window& topLevel) {
  cairo_surface_t* source = Memory(topLevel).Image();
  // A separate image, so later drawing in the window does not alter the snapshot.
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(source),
                                                     cairo_image_surface_get_height(source));
  cairo_t* cairo = cairo_create(copy);
  cairo_set_source_surface(cairo, source, 0, 0);
  cairo_paint(cairo);
  cairo_destroy(cairo);
  return copy;
}

std::vector<Monitor> HeadlessBackend::Monitors() {
  std::lock_guard lock(mutex_);
  std::vector<Monitor> monitors;
  for (const auto& display : displays_) {
    // A headless display has no refresh rate of its own, so each one reports 60.
    monitors.push_back(Monitor{display.name, display.bounds, display.primary, 60});
  }
  // Puts the primary first, as callers taking the front expect, and keeps the order otherwise: A,
  // B (primary), C becomes B, A, C.
  std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  return monitors;
}

POINT HeadlessBackend::Pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

void HeadlessBackend::MovePointer(POINT screen) {
  std::lock_guard lock(mutex_);
  pointer_ = screen;
}

void HeadlessBackend::SetDisplays(std::vector<headless::Display> displays) {
  std::lock_guard lock(mutex_);
  // Replaces the whole list, the default display included; the next Monitors call reports it.
  displays_ = std::move(displays);
}

}  // namespace platform::gui
