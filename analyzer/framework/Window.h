#pragma once
// The framework's top-level window: a Win32 overlapped window with the
// process's menu bar, whose client area the root view fills. It is placed on
// the displays so that it never straddles a display edge.

#include <vector>

#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/Noncopyable.h"
#include "analyzer/framework/UString.h"
#include "analyzer/framework/View.h"
#include "platform/gui/WinUser.h"

namespace Grandel {

class Window;

// The root view of one window.
class WindowData : public View {
 public:
  WindowData(Window* window, DWORD style, DWORD exStyle, float contentWidth, float contentHeight);
  ~WindowData() override;

  // Keys no view claims go to the window's client.
  bool HandleKey(const UString& text, int modifiers, int keyCode) override;

  Window* window;
  HWND handle = nullptr;
  DWORD style;
  DWORD exStyle;
  float contentWidth;
  float contentHeight;
  bool minimised = false;
};

class Window : public Noncopyable<void> {
 public:
  // The owner's listener.
  class WindowEventClient : public Noncopyable<void> {
   public:
    virtual ~WindowEventClient() = default;
    virtual void WindowClosedNotification(Window* window) = 0;
    virtual void WindowKeyDown(UString text, int modifiers, int keyCode);
    virtual void WindowActivationChanged(Window* window, bool active);
  };

  // Flag bits of the constructor.
  static constexpr unsigned kPlainOverlapped = 0x01;
  static constexpr unsigned kSizingBorder = 0x02;
  static constexpr unsigned kMinimiseBox = 0x04;
  static constexpr unsigned kTopmost = 0x08;
  static constexpr unsigned kPlacedWithoutMenu = 0x10;

  // Creates the window hidden, sized to the content and placed on the first
  // display; the caller shows it.
  Window(WindowEventClient* client, const UString& title, unsigned contentWidth, unsigned contentHeight, unsigned flags,
         HWND parent);
  virtual ~Window();

  void SetContentSize(unsigned width, unsigned height);
  // The frame's top-left corner at the screen point, then shifted into a
  // display.
  void SetPosition(const Point& topLeft);

  WindowData& Root() const { return *root_; }
  HWND Handle() const { return root_->handle; }
  WindowEventClient* Client() const { return client_; }

 private:
  WindowData* root_;
  WindowEventClient* client_;
};

// The style and extended style the constructor's flags give.
DWORD WindowStyleForFlags(unsigned flags);
DWORD WindowExStyleForFlags(unsigned flags);

// The displays attached to the desktop, the primary first; rebuilt at each
// call.
std::vector<Rect> EnumerateDisplays();
// Where a frame goes to lie inside the display that holds its centre (else
// the first): beyond the right or bottom edge it is moved back, and the left
// and top edges win for frames larger than the display.
Rect KeepInside(const Rect& frame, const std::vector<Rect>& displays);

}  // namespace Grandel
