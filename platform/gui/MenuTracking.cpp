/*
 * Runs a menu until an item is chosen or it is dismissed, and reports the choice. RunMenu either
 * asks the installed script or starts a MenuSession, which keeps a stack of open levels, one
 * window per level, and loops over the thread's messages. Pointer and key messages are handled by
 * the session first; what it does not take is dispatched normally, so painting and timers go on.
 * Menu contents are read from MenuTable under its lock, and layouts and items are copied out so
 * that windows are created with the lock released.
 */
#include "platform/gui/MenuTracking.h"

#include <algorithm>
#include <mutex>

#include "platform/gui/Backend.h"
#include "platform/gui/DeviceContext.h"
#include "platform/gui/Input.h"
#include "platform/gui/MenuLook.h"
#include "platform/gui/MenuTable.h"
#include "platform/gui/Windows.h"

namespace platform::gui {
namespace {

constexpr char16_t kPopupClass[] = u"#32768";

std::mutex gScriptMutex;
MenuScript gScript;

// Returns a copy so that the script runs without gScriptMutex held and may itself call
// SetMenuScript.
MenuScript CurrentScript() {
  std::lock_guard lock(gScriptMutex);
  return gScript;
}

std::vector<std::u16string> LabelsOf(HMENU handle) {
  auto& menus = MenuTable::Instance();
  auto lock = menus.Lock();
  std::vector<std::u16string> labels;
  if (Menu* menu = menus.Find(handle)) {
    for (const auto& item : menu->items) {
      labels.push_back(ItemLabel(item.text));
    }
  }
  return labels;
}

// Walks the script's path one label per level. For a path of "File", "Open", step 0 finds File and
// moves to its submenu, and step 1 is the last and returns that submenu's handle with Open's
// position and identifier. An empty path, a missing or grayed label, a path that goes on below a
// plain item and one that ends on a submenu all give an empty selection.
MenuSelection FollowScript(const MenuScript& script, HMENU menu) {
  // The script and LabelsOf run before the lock is taken: the mutex is not recursive, and LabelsOf
  // locks it too.
  const MenuChoice choice = script(menu, LabelsOf(menu));
  auto& menus = MenuTable::Instance();
  auto lock = menus.Lock();
  HMENU current = menu;
  for (std::size_t step = 0; step < choice.path.size(); ++step) {
    Menu* shown = menus.Find(current);
    if (!shown) {
      return {};
    }
    auto found = std::find_if(shown->items.begin(), shown->items.end(), [&](const MenuItem& item) {
      return !item.Separator() && ItemLabel(item.text) == choice.path[step];
    });
    if (found == shown->items.end() || found->Grayed()) {
      return {};
    }
    const bool last = step + 1 == choice.path.size();
    if (last) {
      return found->submenu ? MenuSelection{}
                            : MenuSelection{current, static_cast<UINT>(found - shown->items.begin()), found->id};
    }
    if (!found->submenu) {
      return {};
    }
    current = found->submenu;
  }
  return {};
}

class MenuSession;
// The innermost session on this thread. Sessions nest through outer_, and the destructor puts the
// outer one back, so they must end in reverse order of creation.
thread_local MenuSession* tSession = nullptr;

LRESULT PopupProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterPopupClass() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW popupClass{};
    popupClass.cbSize = sizeof(popupClass);
    popupClass.lpfnWndProc = PopupProcedure;
    popupClass.lpszClassName = kPopupClass;
    RegisterClassExW(&popupClass);
  });
}

// One open menu and the submenus opened from it, each in a pop-up window.
class MenuSession {
 public:
  explicit MenuSession(HWND owner) : owner_(owner), outer_(tSession) { tSession = this; }
  ~MenuSession() {
    CloseFrom(0);
    ReleaseCapture();
    tSession = outer_;
  }
  MenuSession(const MenuSession&) = delete;
  MenuSession& operator=(const MenuSession&) = delete;

  MenuSelection Run(HMENU menu, POINT at) {
    RegisterPopupClass();
    Open(menu, at);
    // Open adds no level for an unknown or empty menu, so there is nothing to loop over and the
    // result stays empty.
    if (levels_.empty()) {
      return {};
    }
    // Capture sends pointer messages to the first window even outside it. Hits are worked out from
    // screen coordinates, so it does not matter which level's window receives them.
    SetCapture(levels_.front().window);
    GetCursorPos(&openedAt_);
    MSG message{};
    while (!done_) {
      if (!GetMessageW(&message, nullptr, 0, 0)) {
        // The program is quitting: the menu goes, and the quit stays for the outer loop.
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      // Timers and other messages run inside this loop and may destroy the owner; the menu then
      // ends with nothing chosen.
      if (owner_ && !IsWindow(owner_)) {
        break;
      }
      if (HandlePointer(message) || HandleKey(message)) {
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return result_;
  }

  // Called both for WM_PAINT and directly from Open. The level is found by its window, so it must
  // already be in levels_.
  void Paint(HWND window) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    for (const auto& level : levels_) {
      if (level.window == window) {
        auto& menus = MenuTable::Instance();
        auto lock = menus.Lock();
        if (Menu* menu = menus.Find(level.menu)) {
          DrawPopup(CairoOfDC(dc), *menu, level.layout, level.hot);
        }
      }
    }
    EndPaint(window, &paint);
  }

 private:
  struct Level {
    HMENU menu;
    HWND window;
    MenuLayout layout;
    POINT origin;
    int hot = -1;
  };

  void Open(HMENU menu, POINT at) {
    MenuLayout layout;
    {
      auto& menus = MenuTable::Instance();
      auto lock = menus.Lock();
      Menu* found = menus.Find(menu);
      if (!found || found->items.empty()) {
        return;
      }
      // The layout is copied out and the lock released at the end of this block, because Paint
      // below takes the same lock again.
      layout = LayOutPopup(*found);
    }
    // Kept on the display: a menu that would run off the right or bottom edge opens inward.
    const auto monitors = CurrentBackend().Monitors();
    if (!monitors.empty()) {
      // With a right edge of 1920 and a menu 200 wide, an x of 1800 becomes 1720. The left and top
      // limits are applied last, so a menu larger than the display starts at its left or top edge.
      const RECT& bounds = monitors.front().bounds;
      at.x = std::max(bounds.left, std::min<LONG>(at.x, bounds.right - layout.size.cx));
      at.y = std::max(bounds.top, std::min<LONG>(at.y, bounds.bottom - layout.size.cy));
    }
    // Named, so a test driving the display can find the open menu.
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kPopupClass, u"Menu", WS_POPUP,
                                  at.x, at.y, layout.size.cx, layout.size.cy, owner_, nullptr, nullptr, nullptr);
    // Pushed before painting, since Paint looks the window up in levels_.
    levels_.push_back(Level{menu, window, layout, at});
    // Drawn whole before it shows, so it never appears blank.
    InvalidateRect(window, nullptr, FALSE);
    Paint(window);
    ShowWindow(window, SW_SHOWNA);
  }

  void CloseFrom(std::size_t first) {
    // Closes the deepest level first, so a submenu goes before the menu it was opened from.
    while (levels_.size() > first) {
      DestroyWindow(levels_.back().window);
      levels_.pop_back();
    }
  }

  void SetHot(std::size_t level, int hot) {
    if (levels_[level].hot != hot) {
      levels_[level].hot = hot;
      InvalidateRect(levels_[level].window, nullptr, FALSE);
    }
  }

  // Hands out a copy because a pointer into the table would not be protected once the lock is
  // released. A position of -1, meaning nothing is hot, gives null, so callers can pass the hot
  // index unchecked.
  const MenuItem* ItemOf(std::size_t level, int position, MenuItem* copy) {
    auto& menus = MenuTable::Instance();
    auto lock = menus.Lock();
    Menu* menu = menus.Find(levels_[level].menu);
    if (!menu || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) {
      return nullptr;
    }
    *copy = menu->items[static_cast<std::size_t>(position)];
    return copy;
  }

  // Opens the hot item's submenu beside it, or closes what was open beyond.
  void Follow(std::size_t level) {
    CloseFrom(level + 1);
    MenuItem item;
    if (ItemOf(level, levels_[level].hot, &item) && item.submenu && !item.Grayed()) {
      const RECT& row = levels_[level].layout.items[static_cast<std::size_t>(levels_[level].hot)];
      // With the level at (100, 50) and a row whose right is 180 and top is 23, the submenu opens
      // at (280, 70). The row reference points into levels_, which Open may reallocate, so it must
      // not be used after this call.
      Open(item.submenu, POINT{levels_[level].origin.x + row.right, levels_[level].origin.y + row.top - 3});
    }
  }

  void Choose(std::size_t level) {
    MenuItem item;
    if (!ItemOf(level, levels_[level].hot, &item) || item.Separator() || item.Grayed()) {
      return;
    }
    if (item.submenu) {
      Follow(level);
      // The level count grows only if the submenu really opened; an empty one adds no level to
      // select in.
      if (levels_.size() > level + 1) {
        SetHot(level + 1, FirstSelectable(level + 1, 0, 1));
      }
      return;
    }
    result_ = MenuSelection{levels_[level].menu, static_cast<UINT>(levels_[level].hot), item.id};
    done_ = true;
  }

  // Tries every item once from `from`, wrapping at both ends, and returns -1 if none can be
  // chosen. The double modulo keeps negative values in range: with 5 items, from -1 and step -1,
  // it tries 4, 3, 2, 1, 0.
  int FirstSelectable(std::size_t level, int from, int step) {
    const int count = static_cast<int>(levels_[level].layout.items.size());
    for (int i = 0; i < count; ++i) {
      const int candidate = ((from + step * i) % count + count) % count;
      MenuItem item;
      if (ItemOf(level, candidate, &item) && !item.Separator() && !item.Grayed()) {
        return candidate;
      }
    }
    return -1;
  }

  // The deepest level under a screen point and the item there.
  std::pair<int, int> Under(POINT screen) {
    // Deepest first, because a submenu may overlap the menu it came from.
    for (std::size_t i = levels_.size(); i-- > 0;) {
      const Level& level = levels_[i];
      const POINT local{screen.x - level.origin.x, screen.y - level.origin.y};
      if (local.x >= 0 && local.y >= 0 && local.x < level.layout.size.cx && local.y < level.layout.size.cy) {
        return {static_cast<int>(i), ItemAt(level.layout, local)};
      }
    }
    return {-1, -1};
  }

  bool HandlePointer(const MSG& message) {
    // Messages in this range are consumed even when they hit no menu, so the windows beneath do
    // not react to them while the menu is open.
    if (message.message < WM_MOUSEMOVE || message.message > WM_MBUTTONDBLCLK) {
      return false;
    }
    const auto [level, item] = Under(message.pt);
    switch (message.message) {
      case WM_MOUSEMOVE:
        // A move that still reports the opening position is not a drag and must not arm the
        // release.
        if (message.pt.x != openedAt_.x || message.pt.y != openedAt_.y) {
          armed_ = true;
        }
        // Acting only on a change of item keeps an open submenu from being closed and reopened on
        // each small move.
        if (level >= 0 && item >= 0 && item != levels_[static_cast<std::size_t>(level)].hot) {
          SetHot(static_cast<std::size_t>(level), item);
          Follow(static_cast<std::size_t>(level));
        }
        break;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        armed_ = true;
        if (level < 0) {
          done_ = true;  // a press outside every menu dismisses it
        }
        break;
      case WM_LBUTTONUP:
        if (armed_ && level >= 0 && item >= 0) {
          SetHot(static_cast<std::size_t>(level), item);
          Choose(static_cast<std::size_t>(level));
        }
        break;
      default:
        break;
    }
    return true;
  }

  bool HandleKey(const MSG& message) {
    switch (message.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        break;
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
        // Swallowed so that the releases and characters of menu keys do not reach the focused
        // window.
        return true;
      default:
        return false;
    }
    // There is at least one level here: Run returns early without one, and the keys below never
    // close the first. Keys act on the deepest open level.
    const std::size_t deepest = levels_.size() - 1;
    switch (message.wParam) {
      case VK_DOWN:
        SetHot(deepest, FirstSelectable(deepest, levels_[deepest].hot + 1, 1));
        CloseFrom(deepest + 1);
        break;
      case VK_UP:
        // With nothing hot, -1 wraps to the last item; subtracting 1 as usual would give -2 and
        // start at the second last.
        SetHot(deepest, FirstSelectable(deepest, levels_[deepest].hot < 0 ? -1 : levels_[deepest].hot - 1, -1));
        CloseFrom(deepest + 1);
        break;
      case VK_RIGHT:
        // On an item without a submenu this opens nothing, the level count stays the same and the
        // key has no effect.
        Follow(deepest);
        if (levels_.size() > deepest + 1) {
          SetHot(deepest + 1, FirstSelectable(deepest + 1, 0, 1));
        }
        break;
      case VK_LEFT:
        if (deepest > 0) {
          CloseFrom(deepest);
        }
        break;
      case VK_RETURN:
        Choose(deepest);
        break;
      case VK_ESCAPE:
        // Escape steps back one level at a time and dismisses the whole menu only from the first.
        if (deepest > 0) {
          CloseFrom(deepest);
        } else {
          done_ = true;
        }
        break;
      default:
        break;
    }
    return true;
  }

  HWND owner_;
  MenuSession* outer_;
  std::vector<Level> levels_;
  bool done_ = false;
  // The release of the click that opened a menu over its own items chooses
  // nothing: only a release after a press in the menu or a drag from there does.
  bool armed_ = false;
  POINT openedAt_{};
  MenuSelection result_;
};

LRESULT PopupProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && tSession) {
    tSession->Paint(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

MenuSelection RunMenu(HMENU menu, POINT screen, HWND owner) {
  // A script replaces the user entirely: no window is made, and the position and owner go unused.
  if (MenuScript script = CurrentScript()) {
    return FollowScript(script, menu);
  }
  MenuSession session(owner);
  return session.Run(menu, screen);
}

void SetMenuScript(MenuScript script) {
  std::lock_guard lock(gScriptMutex);
  gScript = std::move(script);
}

}  // namespace platform::gui

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS*) {
  if (!IsMenu(menu)) {
    return FALSE;
  }
  const platform::gui::MenuSelection chosen = platform::gui::RunMenu(menu, POINT{x, y}, owner);
  if ((flags & TPM_RETURNCMD) != 0) {
    return chosen.menu ? static_cast<BOOL>(chosen.id) : 0;
  }
  if (chosen.menu && owner) {
    // Posted rather than sent, so the owner handles the command from a message loop and not inside
    // this call.
    PostMessageW(owner, WM_COMMAND, chosen.id, 0);
  }
  return chosen.menu ? TRUE : FALSE;
}
