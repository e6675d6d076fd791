#pragma once
// Every window of the process, by handle. Fields are read and written under
// the table's lock; window procedures are called without it. Only top-level
// windows have a native part; children live in this table alone and are
// drawn into their top-level window's surface.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/Windows.h"

namespace platform::gui {

struct WindowClass {
  ATOM atom;
  std::u16string name;
  UINT style;
  WNDPROC procedure;
  HINSTANCE instance;
  HICON icon;
  HICON smallIcon;
  HCURSOR cursor;
  HBRUSH background;
};

// What a backend keeps for a top-level window.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
};

struct Window {
  HWND handle = nullptr;
  DWORD thread = 0;
  std::shared_ptr<const WindowClass> windowClass;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  // Front first.
  std::vector<HWND> children;
  // In the parent's client coordinates; a top-level window's in screen coordinates.
  RECT frame{};
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  // A top-level window's menu bar, a child's identifier.
  HMENU menu = nullptr;
  std::u16string text;
  bool visible = false;
  // The menu-bar item shown open, -1 for none.
  int openBarItem = -1;
  bool destroying = false;
  // The update area as its bounding rectangle, client coordinates.
  bool hasUpdate = false;
  bool eraseUpdate = false;
  RECT update{};
  std::unique_ptr<NativeWindow> native;

  bool IsChild() const { return (style & WS_CHILD) != 0; }
  bool HasMenuRow() const { return !IsChild() && menu != nullptr; }
};

class WindowTable {
 public:
  static WindowTable& Instance();

  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex_); }

  // Under the lock.
  HWND Add(std::shared_ptr<Window> window);
  void Remove(HWND handle);
  Window* Find(HWND handle);
  std::shared_ptr<Window> Share(HWND handle);
  // Top-level windows, front first.
  std::vector<HWND>& TopLevels() { return topLevels_; }
  std::vector<HWND> AllOfThread(DWORD thread);

  // The top-level window that holds `handle`.
  Window* TopLevelOf(HWND handle);
  // The client area's top-left corner in screen coordinates.
  POINT ClientOrigin(const Window& window);
  // The client area's top-left corner in its top-level window's surface.
  POINT OffsetInTopLevel(const Window& window);
  RECT ClientRect(const Window& window);
  // Visible and every ancestor too.
  bool Showing(const Window& window);
  // The deepest showing window under a screen point.
  HWND HitTest(POINT screen);

 private:
  std::recursive_mutex mutex_;
  std::map<HWND, std::shared_ptr<Window>> windows_;
  std::vector<HWND> topLevels_;
  std::uintptr_t nextHandle_ = 0x10010;
};

std::shared_ptr<const WindowClass> FindClass(const std::u16string& name);

// Adds a client-coordinate rectangle to the window's update area.
void AddToUpdate(Window& window, const RECT& area, bool erase);

// The height of a menu row, shared by the window geometry, the menu bar's
// drawing and its hit-testing.
inline constexpr int kMenuRowHeight = 20;

}  // namespace platform::gui
