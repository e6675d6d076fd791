/*
 * Implements window classes, the life of a window, its geometry, activation and focus on top of
 * the shared WindowTable. A call that changes a window, such as ShowWindow or SetWindowPos, edits
 * the fields under the table's lock, lets go of it, and then informs the window procedure through
 * Call. Because a procedure may call back into these functions or destroy its window, pointers
 * from Find are not kept across a message; the handle is looked up again. Top-level windows are
 * also passed on to the backend, while children exist in the table alone. The active and the
 * focused window are kept in two variables beside the table.
 */
#include <algorithm>
#include <map>

#include "platform/base/Utf16.h"
#include "platform/gui/Backend.h"
#include "platform/gui/InputRouter.h"
#include "platform/gui/ThreadQueue.h"
#include "platform/gui/WindowDispatch.h"
#include "platform/gui/WindowTable.h"
#include "platform/gui/Windows.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Threads.h"

using platform::gui::Window;
using platform::gui::WindowTable;

namespace platform::gui {
namespace {

// Guards the class map and gNextAtom. It is not recursive, so a function that holds it must not
// call ClassName with an atom, or FindClass.
std::mutex gClassesMutex;
std::map<std::u16string, std::shared_ptr<const WindowClass>>& Classes() {
  // Allocated once and not freed, so the map stays usable while other static objects are destroyed
  // at exit.
  static auto* classes = new std::map<std::u16string, std::shared_ptr<const WindowClass>>;
  return *classes;
}
ATOM gNextAtom = 0xC000;

// A class can be named by its atom carried in the pointer value itself; a value up to 0xFFFF is
// such a number and must not be dereferenced. Null passes this test too.
bool IsAtom(PCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

// Turns either form of class name into the string used as map key. An atom is found by a linear
// search under the lock; null or an unknown atom gives an empty string.
std::u16string ClassName(PCWSTR name) {
  if (name == nullptr) {
    return {};
  }
  if (IsAtom(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    std::lock_guard lock(gClassesMutex);
    for (const auto& [className, windowClass] : Classes()) {
      if (windowClass->atom == atom) {
        return className;
      }
    }
    return {};
  }
  return name;
}

// Process-wide activation and focus: one GUI thread drives them in practice.
HWND gActive = nullptr;
HWND gFocus = nullptr;

void SetLastWindowError() { SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

// The procedure and whether the handle is live, read under the lock.
WNDPROC ProcedureOf(HWND handle) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  return window ? window->procedure : nullptr;
}

// The table's lock is already released when the procedure runs, so other threads can use the table
// meanwhile. A handle that is no longer in the table yields 0.
LRESULT Call(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = ProcedureOf(handle);
  return procedure ? procedure(handle, message, wParam, lParam) : 0;
}

// The loser hears first and the winner last, with WM_ACTIVATEAPP between them only when the
// program as a whole gains or loses activation. Switching between two windows of the program
// therefore sends just the two WM_ACTIVATE messages.
void SendActivation(HWND gaining, HWND losing, WPARAM how) {
  const bool appWasActive = losing != nullptr;
  if (losing) {
    Call(losing, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(gaining));
  }
  if (gaining && !appWasActive) {
    // Iterates over a copy, because a procedure may create or destroy top-level windows and so
    // change the list during the loop.
    for (HWND top : std::vector<HWND>(WindowTable::Instance().TopLevels())) {
      Call(top, WM_ACTIVATEAPP, TRUE, 0);
    }
  }
  if (!gaining && losing) {
    for (HWND top : std::vector<HWND>(WindowTable::Instance().TopLevels())) {
      Call(top, WM_ACTIVATEAPP, FALSE, 0);
    }
  }
  if (gaining) {
    Call(gaining, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(losing));
  }
}

}  // namespace

std::shared_ptr<const WindowClass> FindClass(const std::u16string& name) {
  std::lock_guard lock(gClassesMutex);
  auto found = Classes().find(name);
  return found == Classes().end() ? nullptr : found->second;
}

HWND Activate(HWND handle, WPARAM how) {
  auto& table = WindowTable::Instance();
  HWND previous = gActive;
  {
    auto lock = table.Lock();
    Window* top = table.TopLevelOf(handle);
    // From here `handle` is the top-level window, so activating a child activates its holder. Null
    // or a dead handle becomes null, which leaves no window active.
    handle = top ? top->handle : nullptr;
    if (handle == gActive) {
      return previous;
    }
    // Set before any message goes out, so a handler that asks for the active window gets the new
    // one.
    gActive = handle;
    if (top) {
      // The newly active window comes to the front, and the desktop's focus
      // follows (there is no window manager under Xvfb to move it).
      std::erase(table.TopLevels(), handle);
      table.TopLevels().insert(table.TopLevels().begin(), handle);
      CurrentBackend().Focus(*top);
    }
  }
  SendActivation(handle, previous, how);
  return previous;
}

void DeactivateApplication() {
  HWND previous = gActive;
  if (!previous) {
    return;
  }
  // Both variables are cleared before their messages are sent, so handlers already see the new
  // state, and a nested call finds nothing active and returns at once.
  gActive = nullptr;
  SendActivation(nullptr, previous, WA_INACTIVE);
  if (gFocus) {
    HWND lost = gFocus;
    gFocus = nullptr;
    Call(lost, WM_KILLFOCUS, 0, 0);
  }
}

LRESULT DispatchToWindow(const MSG& message) {
  return Call(message.hwnd, message.message, message.wParam, message.lParam);
}

}  // namespace platform::gui

using namespace platform::gui;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // A name in atom form is refused, since a class has to be registered under a real string.
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr ||
      IsAtom(windowClass->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(gClassesMutex);
  std::u16string name = windowClass->lpszClassName;
  if (Classes().contains(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The atom is taken only after the duplicate check, so a refused registration uses up no number.
  // The class is immutable and shared: windows hold their own reference to it.
  auto registered = std::make_shared<WindowClass>(
      WindowClass{gNextAtom++, name, windowClass->style, windowClass->lpfnWndProc, windowClass->hInstance,
                  windowClass->hIcon, windowClass->hIconSm, windowClass->hCursor, windowClass->hbrBackground});
  Classes().emplace(name, registered);
  return registered->atom;
}

BOOL UnregisterClassW(PCWSTR className, HINSTANCE) {
  // Resolved before the lock is taken, because ClassName may lock the same mutex. Windows of the
  // class live on after the removal through their shared reference and their copy of the
  // procedure.
  std::u16string name = ClassName(className);
  std::lock_guard lock(gClassesMutex);
  if (Classes().erase(name) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, PCWSTR className, PCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* parameter) {
  auto windowClass = FindClass(ClassName(className));
  if (!windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  auto& table = WindowTable::Instance();
  auto window = std::make_shared<Window>();
  window->thread = GetCurrentThreadId();
  window->windowClass = windowClass;
  window->procedure = windowClass->procedure;
  // Visibility is kept in the `visible` flag instead. The window starts hidden, so the ShowWindow
  // call at the end sees a real change and does its work.
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle;
  window->instance = instance;
  window->text = windowName ? std::u16string(windowName) : std::u16string();
  // A default x also replaces y, and a default width also replaces height. With x defaulted, width
  // 300 and height -5, the frame becomes {40, 40, 340, 40}: negative sizes are clamped to zero.
  if (x == CW_USEDEFAULT) {
    x = y = 40;
  }
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  window->frame = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  HWND handle = nullptr;
  {
    auto lock = table.Lock();
    if ((style & WS_CHILD) != 0) {
      Window* parentWindow = table.Find(parent);
      if (!parentWindow) {
        SetLastWindowError();
        return nullptr;
      }
      window->parent = parent;
    } else {
      // For a top-level window `parent` means the owner; a dead or null handle is no error here
      // and just leaves it without one.
      window->owner = table.Find(parent) ? parent : nullptr;
    }
    window->menu = menu;
    // The parent must be set before this, since Add enters a child into its parent's list. The
    // window has to be in the table before the first message, or Call would not find its
    // procedure.
    handle = table.Add(window);
    if (!window->IsChild()) {
      window->native = CurrentBackend().Create(*window);
    }
  }
  InstallPaintFinder();
  // Holds the caller's style with WS_VISIBLE still in it, and the position and size after defaults
  // were filled in.
  CREATESTRUCTW create{parameter,  instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  // A refusal at WM_NCCREATE skips WM_CREATE altogether; either refusal takes the window down
  // through the normal destruction path.
  if (Call(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0 ||
      Call(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  RECT client{};
  GetClientRect(handle, &client);
  Call(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  if ((style & WS_VISIBLE) != 0) {
    ShowWindow(handle, SW_SHOW);
  }
  // A handler may have destroyed the window during the messages above, so the handle is checked
  // once more before it is handed out.
  return IsWindow(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND handle) {
  auto& table = WindowTable::Instance();
  std::vector<HWND> children;
  std::vector<HWND> owned;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    // The `destroying` mark makes a second call from a handler fail instead of starting over. From
    // then on IsWindow and SendMessageW treat the handle as dead, while Call still reaches the
    // procedure.
    if (!window || window->destroying) {
      SetLastWindowError();
      return FALSE;
    }
    window->destroying = true;
    // Copied, because each child removes itself from the parent's list as it is destroyed.
    children = window->children;
    for (HWND top : table.TopLevels()) {
      if (table.Find(top)->owner == handle) {
        owned.push_back(top);
      }
    }
  }
  // Activation moves on while the window is still in the table, so it can receive its WM_ACTIVATE.
  // The frontmost visible window that accepts activation takes over; with none, the whole program
  // becomes inactive.
  if (gActive == handle) {
    HWND next = nullptr;
    auto lock = table.Lock();
    for (HWND top : table.TopLevels()) {
      Window* other = table.Find(top);
      if (top != handle && other->visible && !other->destroying && (other->exStyle & WS_EX_NOACTIVATE) == 0) {
        next = top;
        break;
      }
    }
    // Activate sends messages, so the lock is released first.
    lock.unlock();
    if (next) {
      Activate(next, WA_ACTIVE);
    } else {
      DeactivateApplication();
    }
  }
  {
    auto lock = table.Lock();
    if (Window* window = table.Find(handle); window && window->visible && !window->IsChild()) {
      window->visible = false;
      CurrentBackend().Show(*window, false);
    }
  }
  // The window hears WM_DESTROY while its owned windows and children still exist. They go next,
  // and those that its handler already destroyed simply fail the lookup.
  Call(handle, WM_DESTROY, 0, 0);
  for (HWND child : owned) {
    DestroyWindow(child);
  }
  for (HWND child : children) {
    DestroyWindow(child);
  }
  if (gFocus == handle) {
    gFocus = nullptr;
  }
  // The last message to the window; its table entry must still exist here for the procedure to be
  // found.
  Call(handle, WM_NCDESTROY, 0, 0);
  input::ForgetWindow(handle);
  DWORD thread = 0;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    // The thread is read before Remove drops the entry, as it is needed below to reach the queue.
    // The lookup succeeds because `destroying` keeps nested calls from removing the window.
    thread = window->thread;
    if (window->IsChild()) {
      // The parent shows again what the child covered.
      if (Window* parent = table.Find(window->parent)) {
        AddToUpdate(*parent, window->frame, true);
      }
    }
    table.Remove(handle);
  }
  // Clears what the owner's queue still holds for the window, its timers included.
  if (auto queue = ThreadQueue::ForThread(thread)) {
    queue->ForgetWindow(handle);
    queue->KillWindowTimers(handle);
  }
  return TRUE;
}

BOOL IsWindow(HWND handle) { return WindowThread(handle) != 0 ? TRUE : FALSE; }

BOOL ShowWindow(HWND handle, int command) {
  auto& table = WindowTable::Instance();
  bool wasVisible = false;
  bool activate = false;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window) {
      SetLastWindowError();
      return FALSE;
    }
    wasVisible = window->visible;
    // Every command other than SW_HIDE counts as showing. Without a change of visibility the call
    // ends here, sending no message and activating nothing.
    const bool show = command != SW_HIDE;
    if (show == wasVisible) {
      return wasVisible ? TRUE : FALSE;
    }
    window->visible = show;
    if (!window->IsChild()) {
      CurrentBackend().Show(*window, show);
      activate =
          show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && (window->exStyle & WS_EX_NOACTIVATE) == 0;
    }
  }
  Call(handle, WM_SHOWWINDOW, command != SW_HIDE, 0);
  if (command != SW_HIDE) {
    InvalidateRect(handle, nullptr, TRUE);
  } else if (HWND parent = GetParent(handle)) {
    InvalidateRect(parent, nullptr, TRUE);
  }
  if (activate) {
    Activate(handle, WA_ACTIVE);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  auto& table = WindowTable::Instance();
  WINDOWPOS position{handle, insertAfter, x, y, width, height, flags};
  RECT oldFrame{};
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window) {
      SetLastWindowError();
      return FALSE;
    }
    oldFrame = window->frame;
    // With SWP_NOMOVE or SWP_NOSIZE the caller's numbers are ignored and the current ones filled
    // in, so the handler below sees the real rectangle.
    if ((flags & SWP_NOMOVE) != 0) {
      position.x = oldFrame.left;
      position.y = oldFrame.top;
    }
    if ((flags & SWP_NOSIZE) != 0) {
      position.cx = oldFrame.right - oldFrame.left;
      position.cy = oldFrame.bottom - oldFrame.top;
    }
  }
  // The handler may change the rectangle in `position`, which is read back afterwards. It may also
  // destroy the window, hence the new lookup.
  Call(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
  bool resized = false;
  {
    auto lock = table.Lock();
    Window* window = table.Find(handle);
    if (!window) {
      return FALSE;
    }
    window->frame =
        RECT{position.x, position.y, position.x + std::max(position.cx, 0), position.y + std::max(position.cy, 0)};
    resized = window->frame.right - window->frame.left != oldFrame.right - oldFrame.left ||
              window->frame.bottom - window->frame.top != oldFrame.bottom - oldFrame.top;
    if (!window->IsChild() && (resized || window->frame.left != oldFrame.left || window->frame.top != oldFrame.top)) {
      CurrentBackend().Place(*window);
    }
    // HWND_TOP is null, so a null `insertAfter` without SWP_NOZORDER raises a top-level window to
    // the front.
    if ((flags & SWP_NOZORDER) == 0 && !window->IsChild() && insertAfter == HWND_TOP) {
      std::erase(table.TopLevels(), handle);
      table.TopLevels().insert(table.TopLevels().begin(), handle);
    }
  }
  if ((flags & SWP_SHOWWINDOW) != 0) {
    ShowWindow(handle, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
  }
  if ((flags & SWP_HIDEWINDOW) != 0) {
    ShowWindow(handle, SW_HIDE);
  }
  Call(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
  // WM_SIZE carries the client size: a 640 by 480 frame with a menu row reports 640 by 460. A pure
  // move does not send it.
  if (resized) {
    RECT client{};
    GetClientRect(handle, &client);
    Call(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    if ((flags & SWP_NOREDRAW) == 0) {
      InvalidateRect(handle, nullptr, TRUE);
    }
  }
  if (HWND parent = GetParent(handle); parent && (flags & SWP_NOREDRAW) == 0 && (flags & SWP_NOMOVE) == 0) {
    InvalidateRect(parent, nullptr, TRUE);
  }
  return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window || rect == nullptr) {
    SetLastWindowError();
    return FALSE;
  }
  if (!window->IsChild()) {
    *rect = window->frame;
    return TRUE;
  }
  // A child's frame is relative to its parent, so it is shifted to the screen. Inside a parent
  // with its client origin at (100, 120), the child frame {10, 10, 60, 30} gives {110, 130, 160,
  // 150}.
  POINT origin = table.ClientOrigin(*window);
  *rect = RECT{origin.x, origin.y, origin.x + window->frame.right - window->frame.left,
               origin.y + window->frame.bottom - window->frame.top};
  return TRUE;
}

BOOL GetClientRect(HWND handle, RECT* rect) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window || rect == nullptr) {
    SetLastWindowError();
    return FALSE;
  }
  *rect = table.ClientRect(*window);
  return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD) {
  if (rect == nullptr) {
    return FALSE;
  }
  // Grows the rectangle upwards: {0, 0, 640, 480} becomes {0, -20, 640, 480}. A child has no menu
  // row and stays unchanged.
  if (menu && (style & WS_CHILD) == 0) {
    rect->top -= kMenuRowHeight;
  }
  return TRUE;
}

namespace {

// Moves `point` by the window's client origin, towards the screen (+1) or the client (-1).
BOOL ShiftByClientOrigin(HWND handle, POINT* point, int towardsScreen) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window || point == nullptr) {
    return FALSE;
  }
  const POINT origin = table.ClientOrigin(*window);
  // With the origin at (110, 130), client point (5, 5) maps to (115, 135), and the factor -1 takes
  // it back.
  point->x += towardsScreen * origin.x;
  point->y += towardsScreen * origin.y;
  return TRUE;
}

}  // namespace

BOOL ScreenToClient(HWND handle, POINT* point) { return ShiftByClientOrigin(handle, point, -1); }

BOOL ClientToScreen(HWND handle, POINT* point) { return ShiftByClientOrigin(handle, point, +1); }

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window) {
    SetLastWindowError();
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA:
      return window->userData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWL_STYLE:
      // WS_VISIBLE is merged in from the flag, since the stored style was created without it.
      return static_cast<LONG_PTR>(window->style | (window->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
      return window->exStyle;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window) {
    SetLastWindowError();
    return 0;
  }
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_USERDATA:
      std::swap(previous, window->userData);
      window->userData = value;
      break;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->procedure);
      // Takes effect with the next message, because Call reads the procedure anew each time. The
      // old one is returned so that a replacement can pass messages on to it.
      window->procedure = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_EXSTYLE:
      previous = window->exStyle;
      window->exStyle = static_cast<DWORD>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  return previous;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD thread = WindowThread(handle);
  if (thread == 0) {
    SetLastWindowError();
    return 0;
  }
  if (thread == GetCurrentThreadId()) {
    return Call(handle, message, wParam, lParam);
  }
  // The window belongs to another thread, so its queue delivers the message there; a thread
  // without a queue gives 0.
  auto queue = ThreadQueue::ForThread(thread);
  return queue ? queue->Send(MSG{handle, message, wParam, lParam, 0, POINT{0, 0}}) : 0;
}

HWND GetParent(HWND handle) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  Window* window = table.Find(handle);
  if (!window) {
    return nullptr;
  }
  return window->IsChild() ? window->parent : window->owner;
}

BOOL IsChild(HWND parent, HWND handle) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  // Climbs through the parents and stops at the top-level window, so ownership does not count and
  // a window is not its own child.
  for (Window* window = table.Find(handle); window && window->IsChild(); window = table.Find(window->parent)) {
    if (window->parent == parent) {
      return TRUE;
    }
  }
  return FALSE;
}

HWND GetTopWindow(HWND parent) {
  auto& table = WindowTable::Instance();
  auto lock = table.Lock();
  if (parent == nullptr) {
    return table.TopLevels().empty() ? nullptr : table.TopLevels().front();
  }
  Window* window = table.Find(parent);
  return window && !window->children.empty() ? window->children.front() : nullptr;
}

HWND GetActiveWindow() { return gActive; }

HWND SetActiveWindow(HWND handle) {
  // Null is let through and leaves no window active.
  if (handle != nullptr && !IsWindow(handle)) {
    SetLastWindowError();
    return nullptr;
  }
  return Activate(handle, WA_ACTIVE);
}

BOOL SetForegroundWindow(HWND handle) {
  if (!IsWindow(handle)) {
    return FALSE;
  }
  Activate(handle, WA_ACTIVE);
  return TRUE;
}

HWND GetFocus() { return gFocus; }

HWND SetFocus(HWND handle) {
  if (handle != nullptr && !IsWindow(handle)) {
    SetLastWindowError();
    return nullptr;
  }
  HWND previous = gFocus;
  if (handle == previous) {
    return previous;
  }
  if (handle != nullptr) {
    auto& table = WindowTable::Instance();
    auto lock = table.Lock();
    Window* top = table.TopLevelOf(handle);
    HWND topHandle = top->handle;
    lock.unlock();
    // The top-level window is activated before focus moves. Its handlers may set the focus
    // themselves: if they chose this window the work is done, otherwise `previous` is read again
    // so that WM_KILLFOCUS reaches the actual holder.
    if (topHandle != gActive) {
      Activate(topHandle, WA_ACTIVE);
      if (gFocus == handle) {
        return previous;
      }
      previous = gFocus;
    }
  }
  // Changed before the messages, so GetFocus in either handler already answers the new window.
  // Each side is told the other's handle.
  gFocus = handle;
  if (previous && IsWindow(previous)) {
    Call(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  }
  if (handle) {
    Call(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  }
  return previous;
}
