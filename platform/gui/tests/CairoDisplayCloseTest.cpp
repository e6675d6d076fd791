// Leak checking stays on for everything cairo makes on an X connection: the
// close loses nothing of cairo's own, and a surface the program forgets is
// still reported. Each case asks LeakSanitizer in the middle of the run; a
// report it prints on the way is the case's evidence, not a failure.

#include "platform/gui/CairoDisplayClose.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros would rename some of its names.
#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/gui/testing/XvfbServer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::gui::testing {
namespace {

constexpr int kSide = 64;

// Big enough for cairo to upload it through shared memory.
cairo_surface_t* Picture() {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* context = cairo_create(image);
  cairo_set_source_rgba(context, 0.2, 0.4, 0.6, 0.8);
  cairo_paint(context);
  cairo_destroy(context);
  return image;
}

// A pixmap surface on a new connection, as the X backend makes for a window.
cairo_surface_t* PixmapSurface(Display* display) {
  const int screen = DefaultScreen(display);
  const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), kSide, kSide,
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  return cairo_xlib_surface_create(display, pixmap, DefaultVisual(display, screen), kSide, kSide);
}

// Text through the server's glyph cache and an image through shared memory:
// the two things after which cairo used to lose a record at the close.
void DrawTextAndPicture(cairo_surface_t* surface) {
  cairo_t* context = cairo_create(surface);
  cairo_surface_t* picture = Picture();
  cairo_set_source_surface(context, picture, 0, 0);
  cairo_paint_with_alpha(context, 0.5);
  cairo_surface_destroy(picture);
  cairo_set_source_rgb(context, 1, 1, 1);
  cairo_move_to(context, 4, 40);
  cairo_set_font_size(context, 14);
  cairo_show_text(context, "Level");
  cairo_destroy(context);
  cairo_surface_flush(surface);
}

// A connection of its own on a thread of its own, as a GUI thread has: what
// the thread held on its stack is gone when it ends.
void OnOwnConnection(const std::function<void(Display*)>& work) {
  std::thread([&work] {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    work(display);
  }).join();
}

class CairoDisplayClose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server_->Running());
    display_ = std::make_unique<ScopedDisplay>(*server_);
  }
  static void TearDownTestSuite() {
    display_.reset();
    server_.reset();
  }
  void SetUp() override {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs LeakSanitizer";
#endif
  }

  static bool LeaksFound() {
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
  }

  static inline std::unique_ptr<XvfbServer> server_;
  static inline std::unique_ptr<ScopedDisplay> display_;
};

TEST_F(CairoDisplayClose, LeavesNothingOfCairosUnreachableAfterTextAndAnUpload) {
  OnOwnConnection([](Display* display) {
    cairo_surface_t* surface = PixmapSurface(display);
    DrawTextAndPicture(surface);
    const Pixmap pixmap = cairo_xlib_surface_get_drawable(surface);
    cairo_surface_destroy(surface);
    XFreePixmap(display, pixmap);
    CloseDisplayCairoDrewOn(display);
  });
  EXPECT_FALSE(LeaksFound());
}

TEST_F(CairoDisplayClose, StillReportsASurfaceTheProgramNeverDestroyed) {
  // Kept only as a number that is not its address, so that nothing the
  // leak check scans points at the surface.
  constexpr std::uintptr_t kDisguise = 0x5a5a5a5a5a5a5a5aull;
  std::atomic<std::uintptr_t> disguised{0};
  OnOwnConnection([&disguised](Display* display) {
    cairo_surface_t* surface = PixmapSurface(display);
    DrawTextAndPicture(surface);
    disguised = reinterpret_cast<std::uintptr_t>(surface) ^ kDisguise;
    CloseDisplayCairoDrewOn(display);
  });
  EXPECT_TRUE(LeaksFound());
  cairo_surface_destroy(reinterpret_cast<cairo_surface_t*>(disguised.load() ^ kDisguise));
}

}  // namespace
}  // namespace platform::gui::testing
