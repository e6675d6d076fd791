/*
 * Puts top-level windows on an X server and turns what the server reports into input router calls.
 * Create opens one connection per GUI thread, registers the new window with it and hands back an
 * XWindow that holds a pixmap and the cairo surface over it. The caller draws into that surface,
 * and Flush makes the result visible by clearing the window to its pixmap background. The thread's
 * queue calls Pump, which looks up each event's window and passes the input on. Monitor and
 * pointer requests travel over a separate control connection guarded by a mutex, and Open must set
 * up Xlib before anything else here runs.
 */
#include "platform/gui/XlibBackend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/Utf16.h"
#include "platform/gui/CairoDisplayClose.h"
#include "platform/gui/Icons.h"
#include "platform/gui/InputRouter.h"
#include "platform/gui/ThreadQueue.h"
#include "platform/gui/WindowTable.h"
#include "platform/input/KeySyms.h"

namespace platform::gui {
namespace {

// Requests can race with the server (focus on a window not yet viewable);
// such errors are reported and never end the process.
int ReportError(Display* display, XErrorEvent* error) {
  // Xlib's default handler would print the error and exit. Errors arrive asynchronously, so the
  // request named here may have been made well before the call that is running now. The return
  // value is ignored by Xlib.
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error ignored: %s (request %d)\n", text, error->request_code);
  return 0;
}

// The X windows of every connection of this process.
std::mutex gOwnWindowsMutex;
// Shared by all GUI threads, unlike each connection's own window map, so that a focus change to a
// window of another thread is still recognised as staying inside this process.
std::set<::Window> gOwnWindows;

bool IsOwnWindow(::Window window) {
  std::lock_guard lock(gOwnWindowsMutex);
  return gOwnWindows.contains(window);
}

// One GUI thread's connection: its windows' requests and events.
class ThreadConnection final : public QueueSource {
 public:
  explicit ThreadConnection(Display* display) : display_(display) {
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    netWmIcon_ = XInternAtom(display_, "_NET_WM_ICON", False);
    utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
  }
  ~ThreadConnection() override { CloseDisplayCairoDrewOn(display_); }
  ThreadConnection(const ThreadConnection&) = delete;
  ThreadConnection& operator=(const ThreadConnection&) = delete;

  Display* Get() const { return display_; }
  Atom DeleteWindow() const { return deleteWindow_; }
  Atom NetWmName() const { return netWmName_; }
  Atom NetWmIcon() const { return netWmIcon_; }
  Atom Utf8String() const { return utf8String_; }

  // Both tables must be changed together: windows_ routes events on this connection and is used
  // without a lock, while the global set is read by other threads and needs the mutex.
  void Register(::Window native, HWND handle) {
    windows_[native] = handle;
    std::lock_guard lock(gOwnWindowsMutex);
    gOwnWindows.insert(native);
  }
  void Unregister(::Window native) {
    windows_.erase(native);
    std::lock_guard lock(gOwnWindowsMutex);
    gOwnWindows.erase(native);
  }

  // Becomes readable when the server sends data. Events that a round trip such as XSync has
  // already moved into Xlib's own queue do not make it readable, so a waiter has to Pump before it
  // blocks on this descriptor.
  int Descriptor() const override { return ConnectionNumber(display_); }

  void Pump() override {
    // XPending also sends buffered requests and reads what has arrived, so XNextEvent is called
    // only when an event is there and does not block.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event);
    }
  }

 private:
  HWND WindowOf(::Window native) const {
    auto found = windows_.find(native);
    return found == windows_.end() ? nullptr : found->second;
  }

  // The event's modifier mask is the server's keyboard just before it: a
  // modifier pressed while the desktop's focus was still elsewhere counts.
  static void CatchUpModifiers(unsigned state) {
    input::ModifiersHeld((state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0);
  }

  // The event may be overwritten: the motion case replaces it with later events from the queue.
  void Handle(XEvent& event) {
    // Events for unregistered windows are dropped. This covers late events for a destroyed window,
    // and the exposure reports that XCopyArea in Resize can produce, which name a pixmap instead
    // of a window.
    HWND handle = WindowOf(event.xany.window);
    if (!handle) {
      return;
    }
    switch (event.type) {
      case ButtonPress:
      case ButtonRelease: {
        CatchUpModifiers(event.xbutton.state);
        const POINT at{event.xbutton.x_root, event.xbutton.y_root};
        const auto time = static_cast<DWORD>(event.xbutton.time);
        const unsigned button = event.xbutton.button;
        // X reports a wheel notch as a press and release of button 4 (up) or 5 (down). Only the
        // press counts, so one notch gives a single turn of 120 or -120 and not two. Buttons above
        // 5 match neither branch and are ignored.
        if (button == Button4 || button == Button5) {
          if (event.type == ButtonPress) {
            input::WheelTurned(at, button == Button4 ? 120 : -120, time);
          }
        } else if (button <= Button3) {
          const int windowsButton = button == Button1 ? 1 : button == Button2 ? 2 : 3;
          input::ButtonChanged(at, windowsButton, event.type == ButtonPress, time);
        }
        break;
      }
      case MotionNotify: {
        // Only the newest position of a burst matters; a burst ends at any
        // other event, so a move between a press and its release stays there.
        XEvent next;
        // XPeekEvent blocks on an empty queue, so XPending has to be tested first. With moves to x
        // = 10, 12 and 15 followed by a press, the loop ends holding 15 and leaves the press
        // queued. A move in another window also ends the burst.
        while (XPending(display_) > 0 && (XPeekEvent(display_, &next), next.type == MotionNotify) &&
               next.xany.window == event.xany.window) {
          XNextEvent(display_, &event);
        }
        input::PointerMoved(POINT{event.xmotion.x_root, event.xmotion.y_root}, static_cast<DWORD>(event.xmotion.time));
        break;
      }
      // Gives the router a position outside the window; with the pointer gone, this window gets no
      // further motion events that could tell it.
      case LeaveNotify:
        input::PointerMoved(POINT{event.xcrossing.x_root, event.xcrossing.y_root},
                            static_cast<DWORD>(event.xcrossing.time));
        break;
      case KeyPress:
      case KeyRelease: {
        // The state mask describes the moment before this event, so it must be applied first. When
        // Shift itself goes down the mask still lacks ShiftMask, and KeyChanged below then records
        // the press.
        CatchUpModifiers(event.xkey.state);
        // Index 0 picks the unshifted symbol, so a key maps to the same virtual key whether or not
        // Shift is held: Shift+A still looks up the symbol for a. Keys without a mapping give 0
        // and are dropped.
        const WORD virtualKey = platform::input::VirtualKeyForKeySym(XLookupKeysym(&event.xkey, 0));
        if (virtualKey != 0) {
          input::KeyChanged(virtualKey, event.type == KeyPress, POINT{event.xkey.x_root, event.xkey.y_root},
                            static_cast<DWORD>(event.xkey.time));
        }
        break;
      }
      case FocusOut: {
        // The desktop gave the keyboard to another program: ours is inactive.
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        // Grabs and ungrabs use other modes and do not count as losing the keyboard, nor does
        // focus moving to a child window. The current focus is asked from the server because the
        // event does not say which window received it.
        if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyInferior && !IsOwnWindow(focus)) {
          input::ApplicationDeactivated();
        }
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
          input::CloseRequested(handle);
        }
        break;
      default:
        break;
    }
  }

  Display* display_;
  Atom deleteWindow_;
  Atom netWmName_;
  Atom netWmIcon_;
  Atom utf8String_;
  std::map<::Window, HWND> windows_;
};

// An icon as the desktop reads it: width, height, then rows of straight
// ARGB, one pixel in each (long) element.
void AppendIcon(std::vector<unsigned long>& property, cairo_surface_t* image) {
  if (image == nullptr) return;
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const bool opaque = cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(image);
  property.push_back(static_cast<unsigned long>(width));
  property.push_back(static_cast<unsigned long>(height));
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes and may exceed width * 4, so it is added before the cast to pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t alpha = opaque ? 0xFF : pixel >> 24;
      // Cairo stores colours multiplied by alpha; this divides it out again with rounding. For
      // alpha 128 and channel 64, (64 * 255 + 64) / 128 gives 128. Alpha 0 is handled apart to
      // avoid dividing by zero.
      auto straight = [&](int shift) {
        const std::uint32_t channel = (pixel >> shift) & 0xFF;
        return alpha == 0 ? 0u : std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha);
      };
      property.push_back((alpha << 24) | (straight(16) << 16) | (straight(8) << 8) | straight(0));
    }
  }
}

// X rejects windows and pixmaps with a zero side, so an empty or inverted frame still counts as
// one pixel: left 10 and right 10 give width 1.
int Width(const RECT& frame) { return std::max<LONG>(1, frame.right - frame.left); }
int Height(const RECT& frame) { return std::max<LONG>(1, frame.bottom - frame.top); }

// A window drawn into a pixmap that is also its background: the server shows
// what was drawn the moment the window maps, and after any exposure, without
// waiting for a repaint.
class XWindow final : public NativeWindow {
 public:
  // Takes over the native window, which the destructor destroys. The connection is only referenced
  // and belongs to the thread that created it, so the window must be gone before that thread ends.
  XWindow(ThreadConnection& connection, ::Window native, const RECT& frame) : connection_(connection), native_(native) {
    pixmap_ = NewPixmap(frame);
    XSetWindowBackgroundPixmap(GetDisplay(), native_, pixmap_);
    surface_ = cairo_xlib_surface_create(
        GetDisplay(), pixmap_, DefaultVisual(GetDisplay(), DefaultScreen(GetDisplay())), Width(frame), Height(frame));
  }
  ~XWindow() override {
    // The surface refers to the pixmap and goes first. Unregistering before the window is
    // destroyed means events still queued for it find no handle. The flush sends the requests now,
    // as no later call may do so.
    cairo_surface_destroy(surface_);
    connection_.Unregister(native_);
    XDestroyWindow(GetDisplay(), native_);
    XFreePixmap(GetDisplay(), pixmap_);
    XFlush(GetDisplay());
  }
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  ThreadConnection& Connection() const { return connection_; }
  Display* GetDisplay() const { return connection_.Get(); }
  ::Window Native() const { return native_; }
  cairo_surface_t* Surface() const { return surface_; }

  // A pixmap of the new size keeps what still fits.
  void Resize(const RECT& frame) {
    // Cairo may still hold back drawing for the old pixmap; without this flush the copy below
    // could miss it.
    cairo_surface_flush(surface_);
    const Pixmap resized = NewPixmap(frame);
    GC gc = XCreateGC(GetDisplay(), resized, 0, nullptr);
    // When the window grows, the area outside the old pixmap is not copied and keeps the white
    // fill from NewPixmap. When it shrinks, the right and bottom edges are cut off.
    XCopyArea(GetDisplay(), pixmap_, resized, gc, 0, 0, static_cast<unsigned>(Width(frame)),
              static_cast<unsigned>(Height(frame)), 0, 0);
    XFreeGC(GetDisplay(), gc);
    // The surface object stays the same, so pointers handed out by Surface remain valid. It and
    // the window background must both point to the new pixmap before the old one is freed.
    cairo_xlib_surface_set_drawable(surface_, resized, Width(frame), Height(frame));
    XSetWindowBackgroundPixmap(GetDisplay(), native_, resized);
    XFreePixmap(GetDisplay(), pixmap_);
    pixmap_ = resized;
  }

  // Shows what was drawn.
  void Present() {
    cairo_surface_flush(surface_);
    // Clearing paints the window from its background pixmap, which is what brings the drawing onto
    // the screen.
    XClearWindow(GetDisplay(), native_);
    XFlush(GetDisplay());
  }

 private:
  Pixmap NewPixmap(const RECT& frame) {
    Display* display = GetDisplay();
    const int screen = DefaultScreen(display);
    // The depth must equal the window's, which is inherited from the root window; otherwise
    // setting it as background or copying between pixmaps fails with a BadMatch error.
    const Pixmap pixmap =
        XCreatePixmap(display, native_, static_cast<unsigned>(Width(frame)), static_cast<unsigned>(Height(frame)),
                      static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(Width(frame)),
                   static_cast<unsigned>(Height(frame)));
    XFreeGC(display, gc);
    return pixmap;
  }

  ThreadConnection& connection_;
  ::Window native_;
  Pixmap pixmap_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

// The cast is unchecked: it needs a window whose native part was made by this backend's Create and
// is not null.
XWindow& Native(Window& window) { return static_cast<XWindow&>(*window.native); }

class XlibDisplayBackend final : public Backend {
 public:
  explicit XlibDisplayBackend(Display* control) : control_(control) {}
  ~XlibDisplayBackend() override { XCloseDisplay(control_); }
  XlibDisplayBackend(const XlibDisplayBackend&) = delete;
  XlibDisplayBackend& operator=(const XlibDisplayBackend&) = delete;

  std::unique_ptr<NativeWindow> Create(Window& topLevel) override {
    ThreadConnection& connection = ConnectionOfThisThread();
    Display* display = connection.Get();
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Keeps the existing contents at the top left when the size changes, where the default would
    // discard them.
    attributes.bit_gravity = NorthWestGravity;
    // Popups bypass the window manager, so they get no decoration and stay at the position asked
    // for. Exposure events are not selected below, since the server repaints from the background
    // pixmap itself.
    attributes.override_redirect = (topLevel.style & WS_POPUP) != 0 ? True : False;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                            StructureNotifyMask | LeaveWindowMask | FocusChangeMask;
    ::Window native = XCreateWindow(display, RootWindow(display, screen), topLevel.frame.left, topLevel.frame.top,
                                    Width(topLevel.frame), Height(topLevel.frame), 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWBitGravity | CWOverrideRedirect | CWEventMask, &attributes);
    Atom deleteWindow = connection.DeleteWindow();
    // With this protocol the window manager asks for a close by a client message, which Handle
    // turns into CloseRequested. Without it, closing would typically cut the whole connection.
    XSetWMProtocols(display, native, &deleteWindow, 1);
    XSizeHints hints{};
    // Marks position and size as chosen by the user, which window managers usually respect instead
    // of placing the window themselves. The hints have to be in place before the window is mapped.
    hints.flags = USPosition | USSize;
    hints.x = topLevel.frame.left;
    hints.y = topLevel.frame.top;
    hints.width = Width(topLevel.frame);
    hints.height = Height(topLevel.frame);
    XSetWMNormalHints(display, native, &hints);
    connection.Register(native, topLevel.handle);
    auto window = std::make_unique<XWindow>(connection, native, topLevel.frame);
    Title(*window, topLevel.text);
    if (topLevel.windowClass) ShowIcons(*window, *topLevel.windowClass);
    return window;
  }

  void Show(Window& topLevel, bool visible) override {
    XWindow& window = Native(topLevel);
    if (visible) {
      XMapRaised(window.GetDisplay(), window.Native());
    } else {
      XUnmapWindow(window.GetDisplay(), window.Native());
    }
    // Without a window manager the map is done once the server has it, so
    // the focus can follow at once.
    XSync(window.GetDisplay(), False);
  }

  void Place(Window& topLevel) override {
    XWindow& window = Native(topLevel);
    // The pixmap is replaced before the window changes size, so newly uncovered parts are painted
    // from a background that already has the new dimensions.
    window.Resize(topLevel.frame);
    XMoveResizeWindow(window.GetDisplay(), window.Native(), topLevel.frame.left, topLevel.frame.top,
                      static_cast<unsigned>(Width(topLevel.frame)), static_cast<unsigned>(Height(topLevel.frame)));
    window.Present();
  }

  cairo_surface_t* Surface(Window& topLevel) override { return Native(topLevel).Surface(); }

  void Flush(Window& topLevel) override { Native(topLevel).Present(); }

  void Focus(Window& topLevel) override {
    XWindow& window = Native(topLevel);
    // The server refuses focus for a window that is not viewable, so topLevel.visible has to be
    // set before this is called.
    if ((topLevel.exStyle & WS_EX_NOACTIVATE) != 0 || !topLevel.visible) {
      return;
    }
    XRaiseWindow(window.GetDisplay(), window.Native());
    XSetInputFocus(window.GetDisplay(), window.Native(), RevertToParent, CurrentTime);
    // Done before the caller goes on: keys typed from now on (by a test
    // through another connection too) reach this window.
    XSync(window.GetDisplay(), False);
  }

  // The caller owns the returned image and must destroy it. It is copied from the pixmap, so it is
  // complete even if other windows cover this one or it is hidden.
  cairo_surface_t* Snapshot(Window& topLevel) override {
    XWindow& window = Native(topLevel);
    XSync(window.GetDisplay(), False);
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, Width(topLevel.frame), Height(topLevel.frame));
    cairo_t* cairo = cairo_create(image);
    cairo_set_source_surface(cairo, window.Surface(), 0, 0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    return image;
  }

  std::vector<Monitor> Monitors() override {
    std::lock_guard lock(controlMutex_);
    std::vector<Monitor> result;
    int count = 0;
    // True asks for active monitors only. The array and each atom name are allocated by the
    // libraries and are freed separately.
    XRRMonitorInfo* monitors = XRRGetMonitors(control_, DefaultRootWindow(control_), True, &count);
    for (int i = 0; i < count; ++i) {
      char* name = monitors[i].name != None ? XGetAtomName(control_, monitors[i].name) : nullptr;
      result.push_back(Monitor{
          name ? name : "screen",
          RECT{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width, monitors[i].y + monitors[i].height},
          monitors[i].primary != 0, 60});
      if (name) {
        XFree(name);
      }
    }
    if (monitors) {
      XRRFreeMonitors(monitors);
    }
    // Guarantees at least one entry, covering the whole screen, so that front() below is valid.
    if (result.empty()) {
      const int screen = DefaultScreen(control_);
      result.push_back(
          Monitor{"screen", RECT{0, 0, DisplayWidth(control_, screen), DisplayHeight(control_, screen)}, true, 60});
    }
    // Moves the primary to the front and keeps the server's order otherwise: A, B (primary), C
    // becomes B, A, C.
    std::stable_partition(result.begin(), result.end(), [](const Monitor& m) { return m.primary; });
    // The desktop always has a primary display; without a choice it is the first.
    result.front().primary = true;
    return result;
  }

  POINT Pointer() override {
    std::lock_guard lock(controlMutex_);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(control_, DefaultRootWindow(control_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return POINT{rootX, rootY};
  }

  void MovePointer(POINT screen) override {
    std::lock_guard lock(controlMutex_);
    // Without a source window the move is unconditional, and with the root as destination the
    // coordinates are absolute. No reply is awaited, so the flush is what sends the request.
    XWarpPointer(control_, None, DefaultRootWindow(control_), 0, 0, 0, 0, screen.x, screen.y);
    XFlush(control_);
  }

  void SetCursorVisible(bool visible) override {
    std::lock_guard lock(controlMutex_);
    if (visible) {
      XFixesShowCursor(control_, DefaultRootWindow(control_));
    } else {
      XFixesHideCursor(control_, DefaultRootWindow(control_));
    }
    XFlush(control_);
  }

 private:
  void Title(XWindow& window, const std::u16string& text) {
    const std::string utf8 = Utf16ToUtf8(text);
    // Sets the older WM_NAME too, for window managers that do not read the UTF-8 property written
    // next.
    XStoreName(window.GetDisplay(), window.Native(), utf8.c_str());
    XChangeProperty(window.GetDisplay(), window.Native(), window.Connection().NetWmName(),
                    window.Connection().Utf8String(), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  }

  // The class's icons, the large first, for the desktop to choose from.
  void ShowIcons(XWindow& window, const WindowClass& windowClass) {
    std::vector<unsigned long> property;
    AppendIcon(property, IconImage(windowClass.icon));
    // A class using one icon for both sizes contributes it only once.
    if (windowClass.smallIcon != windowClass.icon) AppendIcon(property, IconImage(windowClass.smallIcon));
    if (property.empty()) return;
    XChangeProperty(window.GetDisplay(), window.Native(), window.Connection().NetWmIcon(), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(property.data()),
                    static_cast<int>(property.size()));
  }

  // Opened by the thread's first top-level window and read by its queue.
  ThreadConnection& ConnectionOfThisThread() {
    // Lives until the thread exits. The queue gets a plain pointer while ownership stays here, so
    // Create must run on the thread whose queue is to receive the window's events.
    thread_local std::unique_ptr<ThreadConnection> connection;
    if (!connection) {
      connection = std::make_unique<ThreadConnection>(XOpenDisplay(nullptr));
      ThreadQueue::Current().SetSource(connection.get());
    }
    return *connection;
  }

  // Held by the monitor, pointer and cursor methods, which may be called from different GUI
  // threads but share one connection.
  std::mutex controlMutex_;
  Display* control_;
};

}  // namespace

std::unique_ptr<Backend> XlibBackend::Open() {
  // Has to be the first Xlib call of the process, because connections are used from several
  // threads.
  XInitThreads();
  Display* control = XOpenDisplay(nullptr);
  if (control == nullptr) {
    return nullptr;
  }
  XSetErrorHandler(ReportError);
  return std::make_unique<XlibDisplayBackend>(control);
}

}  // namespace platform::gui
