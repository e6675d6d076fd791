/*
 * Drives a GUI program from outside over an X connection of its own: it fakes keys and mouse
 * through XTEST, finds and closes windows, and reads the screen into cairo images. Waiting goes
 * through WaitForEvent, which empties the connection's queue, so events that its predicate turns
 * down are gone for later waits. WaitForScreen adds a damage object on the root window, to look
 * again only after something was drawn. If the display can't be opened or lacks XTEST or DAMAGE,
 * display_ is null, and the other methods need it set. The free functions at the end compare
 * captured images and store the differences.
 */
#include "platform/gui/testing/XTestDriver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/input/KeySyms.h"

namespace platform::gui::testing {
namespace {

::Window FindNamed(Display* display, ::Window parent, const std::string& title) {
  // Searches depth first, the window itself before its children, and returns 0 if nothing matches.
  // A window with the right title that is not viewable does not end the search; its children are
  // still looked at.
  char* name = nullptr;
  if (XFetchName(display, parent, &name) && name) {
    const bool same = title == name;
    XFree(name);
    if (same) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, parent, &attributes);
      if (attributes.map_state == IsViewable) {
        return parent;
      }
    }
  }
  ::Window root = 0, up = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count)) {
    // The first match at any depth ends the loops on all levels.
    for (unsigned i = 0; i < count && found == 0; ++i) {
      found = FindNamed(display, children[i], title);
    }
    if (children) {
      XFree(children);
    }
  }
  return found;
}

// The programs under test create and destroy windows while the driver walks
// and measures them; a window gone in between is no failure of the test.
int IgnoreVanishedWindows(Display*, XErrorEvent* error) {
  if (error->error_code != BadWindow && error->error_code != BadDrawable) {
    std::fprintf(stderr, "X error in the test driver: code %d (request %d)\n", error->error_code,
                 error->request_code);
  }
  // Xlib ignores the value. What counts is returning at all, since its default handler ends the
  // process.
  return 0;
}

}  // namespace

XTestDriver::XTestDriver() {
  // Xlib keeps one handler per process, not per display, so the previous one is stored for the
  // destructor.
  previousErrorHandler_ = XSetErrorHandler(IgnoreVanishedWindows);
  display_ = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  // The DAMAGE event base is kept because extension event numbers are assigned at run time;
  // WaitForScreen adds XDamageNotify to it.
  if (display_ && (!XTestQueryExtension(display_, &event, &error, &major, &minor) ||
                   !XDamageQueryExtension(display_, &damageEventBase_, &error))) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  // Whatever any client draws anywhere on the screen damages the root window.
  if (display_) screenDamage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
}

XTestDriver::~XTestDriver() {
  if (display_) {
    XDamageDestroy(display_, screenDamage_);
    XCloseDisplay(display_);
  }
  // Another handler set since then (the program's own backend) stays.
  if (auto current = XSetErrorHandler(previousErrorHandler_); current != IgnoreVanishedWindows) {
    // The current handler can only be learned by replacing it, so a foreign one is put back after
    // the swap.
    XSetErrorHandler(current);
  }
}

void XTestDriver::KeyDown(WORD virtualKey) {
  // XTEST wants the keycode of a physical key, hence the way from virtual key to keysym to
  // keycode. Shift is not implied: a symbol on a key's shifted level gives the same keycode, and
  // the caller has to hold Shift.
  const KeyCode code = XKeysymToKeycode(display_, platform::input::KeySymForVirtualKey(virtualKey));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  // Flushing sends the request without waiting for the server to handle it; Sync does that.
  XFlush(display_);
}

void XTestDriver::KeyUp(WORD virtualKey) {
  const KeyCode code = XKeysymToKeycode(display_, platform::input::KeySymForVirtualKey(virtualKey));
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XFlush(display_);
}

// Modifiers are released in reverse order, as a hand would. With Ctrl, Shift and S the sequence is
// Ctrl, Shift, S down, then S, Shift, Ctrl up.
void XTestDriver::Chord(std::initializer_list<WORD> modifiers, WORD virtualKey) {
  for (WORD modifier : modifiers) {
    KeyDown(modifier);
  }
  KeyDown(virtualKey);
  KeyUp(virtualKey);
  for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier) {
    KeyUp(*modifier);
  }
}

void XTestDriver::MoveTo(POINT screen) {
  // Screen -1 means the one the pointer is on; the coordinates are relative to its root window.
  XTestFakeMotionEvent(display_, -1, screen.x, screen.y, CurrentTime);
  XFlush(display_);
}

// Buttons carry X numbers: 1 is left, 2 middle, 3 right.
void XTestDriver::ButtonDown(int button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  XFlush(display_);
}

void XTestDriver::ButtonUp(int button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  XFlush(display_);
}

void XTestDriver::Click(POINT screen, int button) {
  MoveTo(screen);
  ButtonDown(button);
  ButtonUp(button);
}

void XTestDriver::Wheel(int notches) {
  // Core X has no wheel event: a notch is a press and release of button 4 for up or 5 for down.
  // Wheel(-3) sends three pairs of button 5, and Wheel(0) none.
  const unsigned button = notches > 0 ? Button4 : Button5;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
  XFlush(display_);
}

// Returns once the server has handled all requests sent so far. False keeps events in the queue,
// and the program under test may still be busy with its own.
void XTestDriver::Sync() { XSync(display_, False); }

// Reads the first icon of the property: width, height, then the pixels row by row. The caller
// destroys the image; null means there is no property or its data is too short.
cairo_surface_t* XTestDriver::IconOf(::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
  // The length limit counts 32-bit units. A longer property arrives cut off, and the count check
  // below then decides whether the first icon is complete.
  if (XGetWindowProperty(display_, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &left,
                         &data) != Success ||
      data == nullptr) {
    return nullptr;
  }
  // Format 32 arrives as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  cairo_surface_t* image = nullptr;
  // The count of 2 is tested first, so that width and height exist before they are multiplied. A
  // 16 by 16 icon needs 2 + 256 = 258 values.
  if (format == 32 && count >= 2 && count >= 2 + values[0] * values[1]) {
    const int width = static_cast<int>(values[0]);
    const int height = static_cast<int>(values[1]);
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * stride);
      for (int x = 0; x < width; ++x) {
        // Straight alpha on the property, premultiplied in the image.
        const auto pixel = static_cast<std::uint32_t>(values[2 + y * width + x]);
        const std::uint32_t alpha = pixel >> 24;
        // Adding 127 rounds to the nearest value: channel 200 at alpha 128 gives (25600 + 127) /
        // 255 = 100.
        auto channel = [&](int shift) { return (((pixel >> shift) & 0xFF) * alpha + 127) / 255; };
        row[x] = (alpha << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
      }
    }
    cairo_surface_mark_dirty(image);
  }
  XFree(data);
  return image;
}

void XTestDriver::FocusOn(::Window window) {
  // If the window goes away, the focus falls to no window at all. The window has to be viewable,
  // or the server answers with an error.
  XSetInputFocus(display_, window, RevertToNone, CurrentTime);
  XSync(display_, False);
}

::Window XTestDriver::FindWindow(const std::string& title, int patienceMs) {
  // Searches at least once, even with no patience, and returns 0 when time runs out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  // Every map of a top-level window wakes the search.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // The selection is in force before the first search, so a window mapped between a search and the
  // wait leaves an event that ends the wait at once.
  XSync(display_, False);
  for (;;) {
    ::Window found = FindNamed(display_, DefaultRootWindow(display_), title);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (found != 0 || left.count() <= 0) {
      return found;
    }
    // The result can be ignored: after a timeout the loop searches one last time and then returns.
    WaitForEvent(deadline, [](const XEvent&) { return true; });
  }
}

bool XTestDriver::WaitForEvent(std::chrono::steady_clock::time_point deadline,
                               const std::function<bool(const XEvent&)>& wanted) {
  for (;;) {
    bool seen = false;
    // XPending also flushes waiting requests, so they are out before the poll. The whole queue is
    // drained before answering, so that old events don't satisfy the next wait.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // The predicate stands first so that it sees each event, even after one has matched.
      seen = wanted(event) || seen;
    }
    if (seen) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    // The time left was cut to whole milliseconds, so one is added: with 4.7 ms left, polling for
    // 4 would wake before the deadline. A wake-up without an event just goes round the loop again.
    poll(&connection, 1, static_cast<int>(left.count()) + 1);
  }
}

bool XTestDriver::WaitUntilGone(::Window window, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Selected before the look, so a destruction after it is never missed.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XWindowAttributes attributes;
  // Zero means that the window is already gone; the BadWindow error this raises is swallowed by
  // the driver's handler.
  if (XGetWindowAttributes(display_, window, &attributes) == 0) {
    return true;
  }
  // The root's substructure events cover its direct children, so the window has to be a top-level
  // one for its destruction to be seen here.
  return WaitForEvent(deadline, [window](const XEvent& event) {
    return event.type == DestroyNotify && event.xdestroywindow.window == window;
  });
}

// Asks as a window manager's close button would. The program may refuse or show a question first,
// so the window's end has to be awaited separately.
void XTestDriver::RequestClose(::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the message goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

RECT XTestDriver::FrameOf(::Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0, y = 0;
  ::Window child = 0;
  // The position in the attributes is relative to the parent, so the window's origin is translated
  // to the root instead. The size excludes the border: a window at (100, 50) of 300 by 200 gives
  // {100, 50, 400, 250}.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return RECT{x, y, x + attributes.width, y + attributes.height};
}

POINT XTestDriver::PointerPosition() {
  ::Window rootWindow = 0, child = 0;
  int rootX = -1, rootY = -1, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &rootWindow, &child, &rootX, &rootY, &x, &y, &mask);
  // Root coordinates, the same that MoveTo takes.
  return {rootX, rootY};
}

cairo_surface_t* XTestDriver::Capture(const RECT& screen) {
  const int width = screen.right - screen.left;
  const int height = screen.bottom - screen.top;
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), screen.left, screen.top,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // XGetImage fails for a rectangle that leaves the screen. The caller then gets a black image of
  // the requested size, and has to destroy it as any other.
  if (!image) {
    return surface;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      // The value is taken as 0xRRGGBB, so the screen's visual has to use that layout. The top
      // byte is unused in RGB24 and is cleared.
      row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
  }
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  return surface;
}

bool XTestDriver::CapturePng(const RECT& screen, const std::filesystem::path& path) {
  cairo_surface_t* image = Capture(screen);
  // Cairo creates no folders, so the path's parent has to exist.
  const bool written = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return written;
}

bool XTestDriver::WaitForScreen(const RECT& screen, const std::function<bool(cairo_surface_t*)>& shows,
                                std::chrono::milliseconds within) {
  // The predicate is asked at least once, even with no time given. The image it receives is
  // destroyed right after the call.
  const auto giveUp = std::chrono::steady_clock::now() + within;
  const int damageNotify = damageEventBase_ + XDamageNotify;
  for (;;) {
    // Drawing from here on announces itself, so the next look follows it.
    XDamageSubtract(display_, screenDamage_, None, None);
    // The round trip makes sure the damage is emptied before the capture. The server reports only
    // the change from empty to non-empty, so without emptying it later drawing would send no
    // further event.
    Sync();
    cairo_surface_t* image = Capture(screen);
    const bool done = shows(image);
    cairo_surface_destroy(image);
    if (done) return true;
    if (!WaitForEvent(giveUp, [&](const XEvent& event) { return event.type == damageNotify; })) return false;
  }
}

std::uint32_t RgbAt(cairo_surface_t* image, int x, int y) {
  // Cairo may hold back drawing until a flush. The position has to lie inside the image, and its
  // format has to use four bytes a pixel.
  cairo_surface_flush(image);
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4, 4);
  return pixel & 0xFFFFFF;
}

namespace {

// Hands the visitor the largest difference among the three colour channels of each pair; the top
// byte is left out. For 0x102030 and 0x102533 the channels differ by 0, 5 and 3, so it gets 5.
// Images of different size return false without a visit.
template <typename Visit>
bool ForEachPixelPair(cairo_surface_t* a, cairo_surface_t* b, Visit visit) {
  const int width = cairo_image_surface_get_width(a);
  const int height = cairo_image_surface_get_height(a);
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
    return false;
  }
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  for (int y = 0; y < height; ++y) {
    auto* rowA =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
    auto* rowB =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < width; ++x) {
      int largest = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        largest = std::max(largest, std::abs(static_cast<int>((rowA[x] >> shift) & 0xFF) -
                                             static_cast<int>((rowB[x] >> shift) & 0xFF)));
      }
      visit(largest);
    }
  }
  return true;
}

}  // namespace

int LargestChannelDifference(cairo_surface_t* a, cairo_surface_t* b) {
  int largest = 0;
  // Channels differ by 255 at most, so 256 marks images of different size and exceeds any real
  // result.
  return ForEachPixelPair(a, b, [&](int difference) { largest = std::max(largest, difference); }) ? largest : 256;
}

double DifferingPixelShare(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  long differing = 0;
  long total = 0;
  if (!ForEachPixelPair(a, b, [&](int difference) {
        ++total;
        // A difference equal to the tolerance still counts as the same.
        differing += difference > tolerance ? 1 : 0;
      })) {
    return 1.0;
  }
  // Three differing pixels out of 200 give 0.015. Two empty images count as equal, while different
  // sizes gave 1.0 above.
  return total == 0 ? 0.0 : static_cast<double>(differing) / static_cast<double>(total);
}

bool WriteDifferencePng(cairo_surface_t* a, cairo_surface_t* b, int tolerance, const std::filesystem::path& path) {
  const int width = cairo_image_surface_get_width(a);
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, cairo_image_surface_get_height(a));
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  long index = 0;
  // The pairs come row by row, left to right.
  const bool sameSize = ForEachPixelPair(a, b, [&](int difference) {
    // In a picture 100 wide, index 250 is row 2, column 50. A width of zero brings no visits, so
    // nothing is divided by it.
    auto* row = reinterpret_cast<std::uint32_t*>(data + (index / width) * stride);
    row[index % width] = difference > tolerance ? 0xFF0000 : 0xFFFFFF;
    ++index;
  });
  cairo_surface_mark_dirty(picture);
  // Images of different size leave no file, because the picture would show nothing of them.
  const bool written = sameSize && cairo_surface_write_to_png(picture, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(picture);
  return written;
}

std::filesystem::path ArtifactFolder() {
  const char* build = std::getenv("TESSARO_BUILD_DIR");
  std::filesystem::path folder = std::filesystem::path(build ? build : ".") / "artifacts" / "gui";
  // Folders that already exist are fine here; one that can't be created throws.
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace platform::gui::testing
