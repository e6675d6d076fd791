/*
 * Creates top-level windows, keeps their outer size in step with the wanted content size, and
 * routes their messages. Each Window owns a WindowData, which holds the handle and is found again
 * from it through the window's user data. WindowProcedure uses that link to resize the root view,
 * notify the client and dispatch menu commands. Sizes go through FrameForContent, which adds menu
 * and borders, and positions through KeepInside, which picks a display and shifts the frame into
 * it.
 */
#include "analyzer/framework/Window.h"

#include <algorithm>

#include "analyzer/framework/Application.h"
#include "analyzer/framework/MenuHandle.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/WindowClass.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Windows.h"

namespace Grandel {
namespace {

constexpr PCWSTR kClassName = u"QuvoGrandelWindow";
constexpr DWORD kCaptionAndSystemMenu = 0x00C80000;
constexpr DWORD kCaptionSystemMenuAndMinimise = 0x00CA0000;
constexpr DWORD kExControlParent = 0x00010000;
constexpr float kRaiseByDisplayShare = 0.2f;

LRESULT WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

// Null while CreateWindowExW is still running and once the destructor has cleared the link;
// WindowProcedure then leaves messages to the default handling.
WindowData* DataOf(HWND handle) {
  auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  return data != nullptr && data->handle == handle ? data : nullptr;
}

// The frame around a content rectangle below the window's menu bar.
RECT FrameForContent(const WindowData& data, float x, float y, float width, float height) {
  LONG menuHeight = 0;
  if (HMENU menu = GetMenu(data.handle)) {
    // Setting the bar again brings its layout up to date.
    SetMenu(data.handle, menu);
    MENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (GetMenuBarInfo(data.handle, OBJID_MENU, 0, &bar)) menuHeight = bar.rcBar.bottom - bar.rcBar.top;
  }
  RECT frame{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
             static_cast<LONG>(y + menuHeight + height)};
  // FALSE, because the measured menu height is already in the rectangle. TRUE would allow for a
  // single row only, while a narrow window wraps its menu bar into several.
  AdjustWindowRectEx(&frame, data.style, FALSE, data.exStyle);
  return frame;
}

bool DispatchMenuCommand(HMENU menu, UINT position) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_DATA;
  if (!GetMenuItemInfoW(menu, position, TRUE, &item)) return false;
  // The item's data packs two signed 16-bit halves: 0x00010002 gives the command {1, 2}, and a
  // half of 0xFFFF gives -1.
  const Command command{static_cast<std::int16_t>(item.dwItemData >> 16),
                        static_cast<std::int16_t>(item.dwItemData & 0xFFFF)};
  return ChainOfCommand::Instance().Dispatch(command);
}

void RebuildMenusOfApplication() {
  if (Application* application = Application::Get()) application->RebuildMenus();
}

void PlaceInside(HWND handle, const Rect& frame) {
  const std::vector<Rect> displays = EnumerateDisplays();
  // Without a known display the window stays where it is.
  if (displays.empty()) return;
  const Rect placed = KeepInside(frame, displays);
  SetWindowPos(handle, nullptr, static_cast<int>(placed.x), static_cast<int>(placed.y), static_cast<int>(placed.width),
               static_cast<int>(placed.height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void ResizeToContent(WindowData& data) {
  const RECT frame = FrameForContent(data, 0, 0, data.contentWidth, data.contentHeight);
  // Only the size is applied, as SWP_NOMOVE ignores the zero position. The resulting WM_SIZE then
  // fits the root view to the client area.
  SetWindowPos(data.handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void SizeRootToClient(WindowData& data) {
  RECT client{};
  GetClientRect(data.handle, &client);
  data.SetSize(static_cast<float>(client.right - client.left), static_cast<float>(client.bottom - client.top));
}

void ActivateViews(SubView& view) {
  // A hidden view keeps its whole subtree from being told.
  if (!view.IsShown()) return;
  view.Owner()->WindowActivated();
  for (SubView* child : view.Children()) ActivateViews(*child);
}

LRESULT WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowData* data = DataOf(handle);
  if (data == nullptr) return DefWindowProcW(handle, message, wParam, lParam);
  switch (message) {
    case WM_SIZE: {
      const bool minimised = wParam == SIZE_MINIMIZED;
      const bool restored = data->minimised && !minimised;
      // Stored before ResizeToContent, whose SetWindowPos sends WM_SIZE again; that nested message
      // must not look like another restore.
      data->minimised = minimised;
      if (restored) ResizeToContent(*data);
      SizeRootToClient(*data);
      return 0;
    }
    case WM_SIZING:
      SizeRootToClient(*data);
      return 0;
    case WM_WINDOWPOSCHANGING:
      // Keeps the message from DefWindowProcW, which would hold the new size to the system's
      // minimum and maximum.
      return 0;
    case WM_ACTIVATE: {
      if (Window::WindowEventClient* client = data->window->Client()) {
        // The low word is 0 when the window is being deactivated; the high word holds the
        // minimised state and is left out.
        client->WindowActivationChanged(data->window, LOWORD(wParam) != 0);
      }
      ActivateViews(data->State());
      SetFocus(data->State().Window());
      RebuildMenusOfApplication();
      return 0;
    }
    case WM_ACTIVATEAPP:
      if (Application* application = Application::Get()) application->SetActive(wParam == 1);
      return 0;
    case WM_NCLBUTTONDOWN:
    case WM_SYSKEYUP:
      // Must come before DefWindowProcW, which may open a menu from inside this call; the menus
      // have to be current by then.
      RebuildMenusOfApplication();
      return DefWindowProcW(handle, message, wParam, lParam);
    case WM_COMMAND:
      if (auto result = DispatchAcceleratorCommand(wParam)) return *result;
      return DefWindowProcW(handle, message, wParam, lParam);
    case WM_MENUCOMMAND:
      if (DispatchMenuCommand(reinterpret_cast<HMENU>(lParam), static_cast<UINT>(wParam))) return 0;
      return DefWindowProcW(handle, message, wParam, lParam);
    case WM_PAINT:
      if (GetUpdateRect(handle, nullptr, FALSE)) {
        PAINTSTRUCT paint{};
        // Nothing is drawn, but BeginPaint marks the area as valid; otherwise Windows would keep
        // sending WM_PAINT.
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        DrawMenuBar(handle);
      }
      return 0;
    case WM_CLOSE:
      // The window is not destroyed here, as DefWindowProcW would do; the client decides. `data`
      // is not touched after the call, in which the client may delete the window.
      if (Window::WindowEventClient* client = data->window->Client()) client->WindowClosedNotification(data->window);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is already erased, so the class brush is not painted under the root
      // view and does not flicker.
      return 1;
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

}  // namespace

// kPlainOverlapped overrides kMinimiseBox, while the sizing border is added independently. For
// example, flags 0x06 give 0x00CA0000 with WS_THICKFRAME, which is 0x00CE0000.
DWORD WindowStyleForFlags(unsigned flags) {
  DWORD style = 0;
  if (!(flags & Window::kPlainOverlapped)) {
    style = (flags & Window::kMinimiseBox) ? kCaptionSystemMenuAndMinimise : kCaptionAndSystemMenu;
  }
  if (flags & Window::kSizingBorder) style |= WS_THICKFRAME;
  return style;
}

DWORD WindowExStyleForFlags(unsigned flags) {
  return (flags & Window::kTopmost) ? kExControlParent | WS_EX_TOPMOST : kExControlParent;
}

std::vector<Rect> EnumerateDisplays() {
  std::vector<Rect> displays;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEW settings{};
    settings.dmSize = sizeof settings;
    if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &settings)) continue;
    const Rect bounds{static_cast<float>(settings.dmPosition.x), static_cast<float>(settings.dmPosition.y),
                      static_cast<float>(settings.dmPelsWidth), static_cast<float>(settings.dmPelsHeight)};
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
      // KeepInside and the constructor rely on the primary display being at the front.
      displays.insert(displays.begin(), bounds);
    } else {
      displays.push_back(bounds);
    }
  }
  return displays;
}

Rect KeepInside(const Rect& frame, const std::vector<Rect>& displays) {
  if (displays.empty()) return frame;
  const float cx = frame.x + frame.width * 0.5f;
  const float cy = frame.y + frame.height * 0.5f;
  // The fallback when no display holds the centre, as for a window placed off the desktop.
  const Rect* display = &displays.front();
  for (const Rect& candidate : displays) {
    if (candidate.width > 0 && candidate.height > 0 && cx >= candidate.x && cx <= candidate.x + candidate.width &&
        cy >= candidate.y && cy <= candidate.y + candidate.height) {
      display = &candidate;
      break;
    }
  }
  Rect placed = frame;
  // On a display from 0 to 1920, a frame 400 wide at 1800 moves to 1520.
  if (placed.x + placed.width > display->x + display->width) placed.x = display->x + display->width - placed.width;
  // Checked after the right edge so that the left one wins: a frame 2500 wide would be moved to
  // -580 and comes back to 0, keeping its top-left corner in reach.
  if (placed.x < display->x) placed.x = display->x;
  if (placed.y + placed.height > display->y + display->height) {
    placed.y = display->y + display->height - placed.height;
  }
  if (placed.y < display->y) placed.y = display->y;
  return placed;
}

void Window::WindowEventClient::WindowKeyDown(UString, int, int) {}

void Window::WindowEventClient::WindowActivationChanged(Window*, bool) {}

WindowData::WindowData(Window* owner, DWORD style, DWORD exStyle, float contentWidth, float contentHeight)
    : window(owner), style(style), exStyle(exStyle), contentWidth(contentWidth), contentHeight(contentHeight) {}

WindowData::~WindowData() {
  State().Detach();
  if (handle != nullptr) {
    // The menu bar is shared by every window and outlives this one.
    SetMenu(handle, nullptr);
    // Cleared before DestroyWindow, so the messages it sends no longer reach this half-destroyed
    // object.
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    DestroyWindow(handle);
  }
}

bool WindowData::HandleKey(const UString& text, int modifiers, int keyCode) {
  if (Window::WindowEventClient* client = window->Client()) client->WindowKeyDown(text, modifiers, keyCode);
  return true;
}

Window::Window(WindowEventClient* client, const UString& title, unsigned contentWidth, unsigned contentHeight,
               unsigned flags, HWND parent)
    : client_(client) {
  const DWORD style = WindowStyleForFlags(flags);
  const DWORD exStyle = WindowExStyleForFlags(flags);
  RegisterFrameworkClass(kClassName, WindowProcedure);
  Application* application = Application::Get();
  // The content size serves only as a first outer size; SetContentSize below corrects it for menu
  // and borders.
  HWND handle = CreateWindowExW(exStyle, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                static_cast<int>(contentWidth), static_cast<int>(contentHeight), parent, nullptr,
                                application ? application->GetInstance() : nullptr, nullptr);
  CreateMenuBar();
  if (handle != nullptr) SetMenu(handle, MenuBarMenu());
  // Created even if the window could not be, so root_ is never null and the other methods need
  // only test its handle.
  root_ = new WindowData(this, style, exStyle, static_cast<float>(contentWidth), static_cast<float>(contentHeight));
  root_->handle = handle;
  if (handle != nullptr) {
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(root_));
    SetWindowPos(handle, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    root_->State().CreateChildWindow(handle);
    root_->SetVisible(true);
    root_->SetSize(static_cast<float>(contentWidth), static_cast<float>(contentHeight));
  }
  SetContentSize(contentWidth, contentHeight);
  const std::vector<Rect> displays = EnumerateDisplays();
  if (handle == nullptr || displays.empty()) return;
  RECT frame{0, 0, static_cast<LONG>(contentWidth), static_cast<LONG>(contentHeight)};
  // This frame only serves to centre the window; kPlacedWithoutMenu leaves the menu row out of
  // that sum. The final rectangle comes from FrameForContent.
  AdjustWindowRectEx(&frame, style, (flags & kPlacedWithoutMenu) ? FALSE : TRUE, exStyle);
  const float frameWidth = static_cast<float>(frame.right - frame.left);
  const float frameHeight = static_cast<float>(frame.bottom - frame.top);
  const Rect& first = displays.front();
  const float x = (first.width - frameWidth) * 0.5f;
  // Centred, then raised by a fifth of the display: with a display 1000 high and a frame of 400,
  // 300 - 200 gives 100. Tall frames can come out negative, which PlaceInside corrects.
  const float y = (first.height - frameHeight) * 0.5f - kRaiseByDisplayShare * first.height;
  const RECT placed = FrameForContent(*root_, x, y, root_->contentWidth, root_->contentHeight);
  PlaceInside(handle, {static_cast<float>(placed.left), static_cast<float>(placed.top),
                       static_cast<float>(placed.right - placed.left), static_cast<float>(placed.bottom - placed.top)});
}

Window::~Window() { delete root_; }

void Window::SetContentSize(unsigned width, unsigned height) {
  if (root_->handle == nullptr) return;
  root_->contentWidth = static_cast<float>(width);
  root_->contentHeight = static_cast<float>(height);
  // While minimised, the new size is only remembered; WM_SIZE applies it on restoring.
  if (!root_->minimised) ResizeToContent(*root_);
}

void Window::SetPosition(const Point& topLeft) {
  if (root_->handle == nullptr) return;
  RECT current{};
  // The outer size is kept as it is, since only the position changes.
  GetWindowRect(root_->handle, &current);
  PlaceInside(root_->handle, {topLeft.x, topLeft.y, static_cast<float>(current.right - current.left),
                              static_cast<float>(current.bottom - current.top)});
}

}  // namespace Grandel
