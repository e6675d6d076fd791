#pragma once
// Input as a user's, through the X server's XTest extension: keys by Windows
// virtual-key code, the pointer, buttons and the wheel. And what the screen
// shows, for screenshots of windows of any process on the display.

#include <cairo.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/gui/WinUser.h"

namespace platform::gui::testing {

class XTestDriver {
 public:
  // Connects to DISPLAY; Connected() is false without a server, XTest or
  // the damage extension.
  XTestDriver();
  ~XTestDriver();
  XTestDriver(const XTestDriver&) = delete;
  XTestDriver& operator=(const XTestDriver&) = delete;

  bool Connected() const { return display_ != nullptr; }

  void KeyDown(WORD virtualKey);
  void KeyUp(WORD virtualKey);
  // Holds the modifiers (virtual keys) while the key goes down and up.
  void Chord(std::initializer_list<WORD> modifiers, WORD virtualKey);
  void MoveTo(POINT screen);
  void ButtonDown(int button);
  void ButtonUp(int button);
  void Click(POINT screen, int button = 1);
  // Positive notches turn away from the user.
  void Wheel(int notches);
  // Returns when the server has handled everything sent.
  void Sync();
  // Gives the keyboard to the window, as a desktop does; with None keys
  // typed reach no window.
  void FocusOn(::Window window);

  // The top-level window whose name is `title`, 0 when none; waits at most
  // `patienceMs` for it to be mapped.
  ::Window FindWindow(const std::string& title, int patienceMs = 10000);
  // Waits until the window is destroyed; true at once when it no longer
  // exists, false when `within` runs out first.
  bool WaitUntilGone(::Window window, std::chrono::milliseconds within);
  // What the desktop's close button sends: WM_DELETE_WINDOW.
  void RequestClose(::Window window);
  // The first icon the window offers the desktop (_NET_WM_ICON), as an
  // image the caller destroys; null when it offers none.
  cairo_surface_t* IconOf(::Window window);
  // The window's frame in screen coordinates.
  RECT FrameOf(::Window window);
  // Where the pointer is on the screen.
  POINT PointerPosition();
  // What the screen shows in the rectangle, as an image the caller destroys.
  cairo_surface_t* Capture(const RECT& screen);
  bool CapturePng(const RECT& screen, const std::filesystem::path& path);
  // Looks at the area now and again after each drawing anywhere on the
  // screen, until it shows what `shows` wants; false when `within` runs out.
  bool WaitForScreen(const RECT& screen, const std::function<bool(cairo_surface_t*)>& shows,
                     std::chrono::milliseconds within);

 private:
  // Takes the events that come until one is `wanted` (true) or the deadline passes (false).
  bool WaitForEvent(std::chrono::steady_clock::time_point deadline, const std::function<bool(const XEvent&)>& wanted);

  Display* display_ = nullptr;
  int damageEventBase_ = 0;
  XID screenDamage_ = 0;
  int (*previousErrorHandler_)(Display*, XErrorEvent*) = nullptr;
};

// The red, green and blue bytes (0xRRGGBB) of one pixel of an image.
std::uint32_t RgbAt(cairo_surface_t* image, int x, int y);

// The largest difference of one colour channel between two images of one
// size; 256 when the sizes differ.
int LargestChannelDifference(cairo_surface_t* a, cairo_surface_t* b);
// The fraction of pixels that differ by more than `tolerance` in a channel.
double DifferingPixelShare(cairo_surface_t* a, cairo_surface_t* b, int tolerance);

// A picture of where the images differ by more than the tolerance: red
// pixels on white. False when the sizes differ or the file fails.
bool WriteDifferencePng(cairo_surface_t* a, cairo_surface_t* b, int tolerance, const std::filesystem::path& path);

// Where a test keeps its screenshots: build/test/artifacts/gui (made on use).
std::filesystem::path ArtifactFolder();

}  // namespace platform::gui::testing
