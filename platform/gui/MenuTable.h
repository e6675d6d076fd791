#pragma once
// The menus of the process: items with text, identifier, item data, submenu
// and state, and each menu's own data, style and background.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/Menus.h"

namespace platform::gui {

struct MenuItem {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU submenu = nullptr;
  ULONG_PTR data = 0;
  std::u16string text;

  bool Separator() const { return (type & MFT_SEPARATOR) != 0; }
  bool Grayed() const { return (state & MFS_GRAYED) != 0; }
  bool Checked() const { return (state & MFS_CHECKED) != 0; }
};

struct Menu {
  bool bar = false;
  std::vector<MenuItem> items;
  ULONG_PTR menuData = 0;
  DWORD style = 0;
  HBRUSH background = nullptr;
};

class MenuTable {
 public:
  static MenuTable& Instance();
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

  // Under the lock.
  HMENU Add(bool bar);
  bool Remove(HMENU handle);
  Menu* Find(HMENU handle);
  // The item that `item` names by position, or by identifier anywhere in the
  // menu and its submenus; with its menu and position.
  struct Found {
    Menu* menu = nullptr;
    HMENU handle = nullptr;
    std::size_t position = 0;
    MenuItem* item = nullptr;
  };
  Found Locate(HMENU handle, UINT item, bool byPosition);

 private:
  std::mutex mutex_;
  std::map<HMENU, std::unique_ptr<Menu>> menus_;
  std::uintptr_t nextHandle_ = 0x20010;
};

// The text shown for an item: the part before a tab, and the key text after it.
std::u16string ItemLabel(const std::u16string& text);
std::u16string ItemKeyText(const std::u16string& text);

}  // namespace platform::gui
