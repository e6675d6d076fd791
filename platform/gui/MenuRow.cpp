/*
 * Draws a window's menu row and runs the menu opened from it. A click is matched to a bar item,
 * the item is highlighted while its pop-up runs, and the choice is posted to the window as a
 * command. Locks are taken window table first, menu table second, and TrackMenuBar itself holds
 * neither while it sends messages or runs the pop-up.
 */
#include "platform/gui/MenuRow.h"

#include "platform/gui/Backend.h"
#include "platform/gui/MenuLook.h"
#include "platform/gui/MenuTracking.h"

namespace platform::gui {
namespace {

struct BarItem {
  HMENU bar = nullptr;
  int position = -1;
  HMENU submenu = nullptr;
  POINT below{0, 0};
};

// The row sits at the top of the frame, so subtracting the frame's corner gives layout
// coordinates. A miss returns an empty result, whose null submenu stops TrackMenuBar.
BarItem BarItemAt(HWND handle, POINT screen) {
  auto& windows = WindowTable::Instance();
  auto windowsLock = windows.Lock();
  Window* window = windows.Find(handle);
  if (!window || !window->HasMenuRow()) {
    return {};
  }
  auto& menus = MenuTable::Instance();
  auto menusLock = menus.Lock();
  Menu* bar = menus.Find(window->menu);
  if (!bar) {
    return {};
  }
  const MenuLayout layout = LayOutBar(*bar, window->frame.right - window->frame.left);
  const int position = ItemAt(layout, POINT{screen.x - window->frame.left, screen.y - window->frame.top});
  if (position < 0) {
    return {};
  }
  return BarItem{window->menu, position, bar->items[static_cast<std::size_t>(position)].submenu,
                 POINT{window->frame.left + layout.items[static_cast<std::size_t>(position)].left,
                       window->frame.top + kMenuRowHeight}};
}

void RedrawRow(HWND handle, int hot) {
  auto& windows = WindowTable::Instance();
  auto lock = windows.Lock();
  // Looked up afresh at each call, as the window may have gone while the menu ran.
  if (Window* window = windows.Find(handle); window && window->HasMenuRow()) {
    DrawMenuRow(*window, hot);
    CurrentBackend().Flush(*window);
  }
}

}  // namespace

void DrawMenuRow(Window& topLevel, int hot) {
  auto& menus = MenuTable::Instance();
  auto lock = menus.Lock();
  Menu* bar = menus.Find(topLevel.menu);
  cairo_t* cairo = cairo_create(CurrentBackend().Surface(topLevel));
  cairo_rectangle(cairo, 0, 0, topLevel.frame.right - topLevel.frame.left, kMenuRowHeight);
  cairo_clip(cairo);
  // Stands in when the window's menu handle finds no menu, so a blank bar is drawn.
  Menu empty;
  const Menu& shown = bar ? *bar : empty;
  DrawBar(cairo, shown, LayOutBar(shown, topLevel.frame.right - topLevel.frame.left), hot);
  cairo_destroy(cairo);
}

void TrackMenuBar(HWND window, POINT screen) {
  const BarItem item = BarItemAt(window, screen);
  if (!item.submenu) {
    return;
  }
  SendMessageW(window, WM_INITMENU, reinterpret_cast<WPARAM>(item.bar), 0);
  RedrawRow(window, item.position);
  const MenuSelection chosen = RunMenu(item.submenu, item.below, window);
  RedrawRow(window, -1);
  if (!chosen.menu) {
    return;
  }
  // The style starts at 0, so a failed lookup counts as no style. MNS_NOTIFYBYPOS on either the
  // chosen menu or the bar is enough to report position and menu instead of the id.
  MENUINFO info{sizeof(MENUINFO), MIM_STYLE, 0, 0, nullptr, 0, 0};
  GetMenuInfo(chosen.menu, &info);
  MENUINFO barInfo{sizeof(MENUINFO), MIM_STYLE, 0, 0, nullptr, 0, 0};
  GetMenuInfo(item.bar, &barInfo);
  if (((info.dwStyle | barInfo.dwStyle) & MNS_NOTIFYBYPOS) != 0) {
    PostMessageW(window, WM_MENUCOMMAND, chosen.position, reinterpret_cast<LPARAM>(chosen.menu));
  } else {
    PostMessageW(window, WM_COMMAND, chosen.id, 0);
  }
}

}  // namespace platform::gui
