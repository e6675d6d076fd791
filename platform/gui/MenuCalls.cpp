/*
 * Implements the Win32 menu calls on two shared tables, one of menus and one of windows. A call
 * locks the table it needs, looks up the handle or item and reads or edits it in place, using the
 * pointers it found only while that lock is held. Menus refer to their submenus, and windows to
 * their menu, by handle. Where both locks are needed, as in redrawing a row, the window table's
 * comes first.
 */
#include <algorithm>

#include "platform/gui/Backend.h"
#include "platform/gui/MenuRow.h"
#include "platform/gui/MenuTable.h"
#include "platform/gui/WindowTable.h"
#include "platform/win32/Errors.h"

using platform::gui::Menu;
using platform::gui::MenuItem;
using platform::gui::MenuTable;

namespace {

void SetMenuError() { SetLastError(ERROR_INVALID_MENU_HANDLE); }

// With MF_POPUP the id argument is a submenu handle and item.id keeps its default. MF_GRAYED and
// MF_DISABLED are not told apart: either gives MFS_GRAYED. A separator ignores its text, and null
// text becomes an empty label.
MenuItem ItemOf(UINT flags, UINT_PTR id, PCWSTR text) {
  MenuItem item;
  if ((flags & MF_SEPARATOR) != 0) {
    item.type = MFT_SEPARATOR;
  } else {
    item.text = text ? std::u16string(text) : std::u16string();
  }
  if ((flags & MF_POPUP) != 0) {
    item.submenu = reinterpret_cast<HMENU>(id);
  } else {
    item.id = static_cast<UINT>(id);
  }
  item.state = (flags & (MF_GRAYED | MF_DISABLED)) != 0 ? MFS_GRAYED : 0;
  item.state |= (flags & MF_CHECKED) != 0 ? MFS_CHECKED : 0;
  return item;
}

}  // namespace

HMENU CreateMenu() {
  auto lock = MenuTable::Instance().Lock();
  return MenuTable::Instance().Add(true);
}

HMENU CreatePopupMenu() {
  auto lock = MenuTable::Instance().Lock();
  return MenuTable::Instance().Add(false);
}

BOOL DestroyMenu(HMENU menu) {
  // Handles are collected under the lock and destroyed after its release, as each nested call
  // locks for itself. The menu leaves the table before its submenus are visited, so menus linked
  // in a circle still end the recursion. A submenu destroyed earlier just makes its nested call
  // fail, which is ignored.
  std::vector<HMENU> submenus;
  {
    auto lock = MenuTable::Instance().Lock();
    Menu* found = MenuTable::Instance().Find(menu);
    if (!found) {
      SetMenuError();
      return FALSE;
    }
    for (const auto& item : found->items) {
      if (item.submenu) {
        submenus.push_back(item.submenu);
      }
    }
    MenuTable::Instance().Remove(menu);
  }
  // As on Windows, a menu takes the submenus still linked to it along.
  for (HMENU submenu : submenus) {
    DestroyMenu(submenu);
  }
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  auto lock = MenuTable::Instance().Lock();
  return MenuTable::Instance().Find(menu) ? TRUE : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, PCWSTR text) {
  auto lock = MenuTable::Instance().Lock();
  Menu* found = MenuTable::Instance().Find(menu);
  if (!found) {
    SetMenuError();
    return FALSE;
  }
  // Appending is the fallback. By position, the index is clamped to the item count, so position 9
  // in a menu of 3 inserts at 3. By command, the new item goes before the one found, but only if
  // that one lies in this very menu; otherwise its position would index the wrong list.
  std::size_t at = found->items.size();
  if ((flags & MF_BYPOSITION) != 0) {
    at = std::min<std::size_t>(position, found->items.size());
  } else if (position != 0xFFFFFFFF) {
    auto located = MenuTable::Instance().Locate(menu, position, false);
    if (located.menu == found) {
      at = located.position;
    }
  }
  found->items.insert(found->items.begin() + static_cast<std::ptrdiff_t>(at), ItemOf(flags, id, text));
  return TRUE;
}

// InsertMenuW clamps the largest position to the item count, which puts the item last.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, PCWSTR text) {
  return InsertMenuW(menu, 0xFFFFFFFF, flags | MF_BYPOSITION, id, text);
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, position, (flags & MF_BYPOSITION) != 0);
  if (!located.item) {
    SetMenuError();
    return FALSE;
  }
  // Erases from the menu that holds the item, which need not be the one passed in. A linked
  // submenu is only detached: it stays in the table, and destroying this menu no longer destroys
  // it.
  located.menu->items.erase(located.menu->items.begin() + static_cast<std::ptrdiff_t>(located.position));
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  auto lock = MenuTable::Instance().Lock();
  Menu* found = MenuTable::Instance().Find(menu);
  if (!found) {
    SetMenuError();
    // Tells a bad handle from an empty menu, which gives 0.
    return -1;
  }
  return static_cast<int>(found->items.size());
}

// Null means either no such item or an item without a submenu.
HMENU GetSubMenu(HMENU menu, int position) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, static_cast<UINT>(position), true);
  return located.item ? located.item->submenu : nullptr;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, item, byPosition != FALSE);
  if (!located.item || info == nullptr) {
    SetMenuError();
    return FALSE;
  }
  const MenuItem& found = *located.item;
  if (info->fMask & MIIM_FTYPE) info->fType = found.type;
  if (info->fMask & MIIM_STATE) info->fState = found.state;
  if (info->fMask & MIIM_ID) info->wID = found.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = found.submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = found.data;
  // Copies at most cch - 1 characters plus a terminator, then sets cch to the full length without
  // it. With cch 4 and the text Open, the buffer gets Ope and cch comes back as 4. A null buffer
  // just asks for the length; the buffer to fetch the text needs one more.
  if (info->fMask & MIIM_STRING) {
    if (info->dwTypeData && info->cch > 0) {
      const std::size_t count = std::min<std::size_t>(info->cch - 1, found.text.size());
      std::copy_n(found.text.begin(), count, info->dwTypeData);
      info->dwTypeData[count] = 0;
    }
    info->cch = static_cast<UINT>(found.text.size());
  }
  return TRUE;
}

// Fields outside fMask keep their values. The text is read up to its terminator without regard to
// cch, and a null pointer clears it.
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, item, byPosition != FALSE);
  if (!located.item || info == nullptr) {
    SetMenuError();
    return FALSE;
  }
  MenuItem& found = *located.item;
  if (info->fMask & MIIM_FTYPE) found.type = info->fType;
  if (info->fMask & MIIM_STATE) found.state = info->fState;
  if (info->fMask & MIIM_ID) found.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) found.submenu = info->hSubMenu;
  if (info->fMask & MIIM_DATA) found.data = info->dwItemData;
  if (info->fMask & MIIM_STRING) {
    found.text = info->dwTypeData ? std::u16string(info->dwTypeData) : std::u16string();
  }
  return TRUE;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!located.item) {
    return 0xFFFFFFFF;
  }
  // Only the gray bit is replaced, so a check mark survives. Passing neither flag enables the
  // item. The old bit is returned: 0 means it was enabled, 0xFFFFFFFF that there is no such item.
  const UINT previous = located.item->state & MFS_GRAYED;
  located.item->state = (located.item->state & ~MFS_GRAYED) | ((flags & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : 0);
  return previous;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!located.item) {
    return 0xFFFFFFFF;
  }
  const DWORD previous = located.item->state & MFS_CHECKED;
  located.item->state = (located.item->state & ~MFS_CHECKED) | ((flags & MF_CHECKED) ? MFS_CHECKED : 0);
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  auto lock = MenuTable::Instance().Lock();
  auto located = MenuTable::Instance().Locate(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!located.item) {
    return 0xFFFFFFFF;
  }
  // Being a separator or having a submenu is kept outside the state field, so both are added as
  // MF_ flags.
  UINT state = located.item->state;
  if (located.item->Separator()) {
    state |= MF_SEPARATOR;
  }
  if (located.item->submenu) {
    state |= MF_POPUP;
  }
  return state;
}

BOOL GetMenuInfo(HMENU menu, MENUINFO* info) {
  auto lock = MenuTable::Instance().Lock();
  Menu* found = MenuTable::Instance().Find(menu);
  if (!found || info == nullptr) {
    SetMenuError();
    return FALSE;
  }
  if (info->fMask & MIM_MENUDATA) info->dwMenuData = found->menuData;
  if (info->fMask & MIM_STYLE) info->dwStyle = found->style;
  if (info->fMask & MIM_BACKGROUND) info->hbrBack = found->background;
  return TRUE;
}

BOOL SetMenuInfo(HMENU menu, const MENUINFO* info) {
  auto lock = MenuTable::Instance().Lock();
  Menu* found = MenuTable::Instance().Find(menu);
  if (!found || info == nullptr) {
    SetMenuError();
    return FALSE;
  }
  if (info->fMask & MIM_MENUDATA) found->menuData = info->dwMenuData;
  if (info->fMask & MIM_STYLE) found->style = info->dwStyle;
  if (info->fMask & MIM_BACKGROUND) found->background = info->hbrBack;
  return TRUE;
}

BOOL SetMenu(HWND handle, HMENU menu) {
  {
    auto& table = platform::gui::WindowTable::Instance();
    auto lock = table.Lock();
    platform::gui::Window* window = table.Find(handle);
    if (!window || window->IsChild()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The previous menu is only unlinked here, not destroyed.
    window->menu = menu;
  }
  // The client area moved below (or up into) the menu row.
  RECT client{};
  GetClientRect(handle, &client);
  // The table's lock is released by now, since the WM_SIZE handler runs application code that may
  // call back into the tables.
  SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  InvalidateRect(handle, nullptr, TRUE);
  return DrawMenuBar(handle);
}

HMENU GetMenu(HWND handle) {
  auto& table = platform::gui::WindowTable::Instance();
  auto lock = table.Lock();
  platform::gui::Window* window = table.Find(handle);
  return window && !window->IsChild() ? window->menu : nullptr;
}

// A window without a menu row still succeeds; nothing is drawn.
BOOL DrawMenuBar(HWND handle) {
  auto& table = platform::gui::WindowTable::Instance();
  auto lock = table.Lock();
  platform::gui::Window* window = table.Find(handle);
  if (!window) {
    return FALSE;
  }
  if (window->HasMenuRow()) {
    platform::gui::DrawMenuRow(*window);
    platform::gui::CurrentBackend().Flush(*window);
  }
  return TRUE;
}

// The unnamed argument is ignored: the answer covers the whole bar, in the coordinates of the
// window's frame.
BOOL GetMenuBarInfo(HWND handle, LONG object, LONG, MENUBARINFO* info) {
  auto& table = platform::gui::WindowTable::Instance();
  auto lock = table.Lock();
  platform::gui::Window* window = table.Find(handle);
  if (!window || object != OBJID_MENU || info == nullptr || !window->HasMenuRow()) {
    return FALSE;
  }
  info->rcBar = RECT{window->frame.left, window->frame.top, window->frame.right,
                     window->frame.top + platform::gui::kMenuRowHeight};
  info->hMenu = window->menu;
  info->hwndMenu = nullptr;
  return TRUE;
}
