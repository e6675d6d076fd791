/*
 * Keeps the process's menus in a map keyed by made-up handles and finds items in them. The
 * functions here take no lock themselves, so pointers they return hold only while the caller keeps
 * the table's lock.
 */
#include "platform/gui/MenuTable.h"

namespace platform::gui {

MenuTable& MenuTable::Instance() {
  // Allocated once and not freed, so it outlives static destruction.
  static auto* table = new MenuTable;
  return *table;
}

HMENU MenuTable::Add(bool bar) {
  HMENU handle = reinterpret_cast<HMENU>(nextHandle_);
  nextHandle_ += 4;
  auto menu = std::make_unique<Menu>();
  menu->bar = bar;
  menus_.emplace(handle, std::move(menu));
  return handle;
}

bool MenuTable::Remove(HMENU handle) { return menus_.erase(handle) > 0; }

Menu* MenuTable::Find(HMENU handle) {
  auto found = menus_.find(handle);
  return found == menus_.end() ? nullptr : found->second.get();
}

MenuTable::Found MenuTable::Locate(HMENU handle, UINT item, bool byPosition) {
  Menu* menu = Find(handle);
  if (!menu) {
    return {};
  }
  if (byPosition) {
    return item < menu->items.size() ? Found{menu, handle, item, &menu->items[item]} : Found{};
  }
  // Depth first in item order, so the first match wins. An item with a submenu is not matched by
  // its own identifier; the search goes into the submenu instead.
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    MenuItem& candidate = menu->items[i];
    if (!candidate.submenu && candidate.id == item && !candidate.Separator()) {
      return Found{menu, handle, i, &candidate};
    }
    if (candidate.submenu) {
      if (Found deeper = Locate(candidate.submenu, item, false); deeper.item) {
        return deeper;
      }
    }
  }
  return {};
}

std::u16string ItemLabel(const std::u16string& text) { return text.substr(0, text.find(u'\t')); }

std::u16string ItemKeyText(const std::u16string& text) {
  const auto tab = text.find(u'\t');
  return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

}  // namespace platform::gui
