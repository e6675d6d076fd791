/*
 * Ties pop-up menu items to commands through identifiers drawn from a shared pool. AppendItem
 * stores an identifier as the item's data, and PopUp turns the chosen item back into that command,
 * which is looked up here and then in the submenus. Handling a command moves the check mark and
 * then calls the listeners. RemoveAllItems returns the identifiers, so a menu must be emptied
 * while its Win32 menu still exists.
 */
#include "analyzer/framework/DynamicMenu.h"

#include <algorithm>
#include <cstdio>

namespace Grandel {
namespace {

// Built before the program's entry by static initialisation.
CommandIDPool gPool;

}  // namespace

CommandIDPool::CommandIDPool() {
  free_.reserve(kSize);
  for (std::int32_t identifier = kFirst; identifier < kFirst + kSize; ++identifier) {
    free_.push_back(identifier);
  }
}

CommandIDPool::~CommandIDPool() { ReportLeftovers(); }

CommandIDPool& CommandIDPool::Instance() { return gPool; }

std::int32_t CommandIDPool::Take() {
  if (free_.empty()) {
    std::printf("CommandIDPool - cmd pool empty\n");
    ThrowParamErr();
  }
  // The list is filled in ascending order and used as a stack, so the first identifier handed out
  // is 10095.
  const std::int32_t identifier = free_.back();
  free_.pop_back();
  return identifier;
}

// The free list is not searched for the value, so a caller must give back each identifier just
// once.
void CommandIDPool::Release(std::int32_t identifier) {
  if (identifier < kFirst || identifier >= kFirst + kSize) {
    std::printf("CommandIDPool release invalid cmd %d\n", identifier);
    return;
  }
  free_.push_back(identifier);
}

void CommandIDPool::ReportLeftovers() const {
  if (menus_ != 0) {
    std::printf("CommandIDPool - %d ref not released\n", menus_);
  }
  if (static_cast<std::int32_t>(free_.size()) < kSize) {
    std::printf("CommandIDPool - %d cmds not released\n", kSize - static_cast<std::int32_t>(free_.size()));
  }
  std::fflush(stdout);
}

DynamicMenu::DynamicMenu() {
  menu_.Install(-1);
  CommandIDPool::Instance().MenuCreated();
  // The menu is its own first listener, so its override of MenuItemSelected runs before listeners
  // added later.
  listeners_.push_back(this);
}

DynamicMenu::~DynamicMenu() {
  std::erase(listeners_, static_cast<MenuItemSelectedListener*>(this));
  CommandIDPool::Instance().MenuDestroyed();
  // Reads the item data to give identifiers back, so it has to run before the menu is uninstalled.
  RemoveAllItems();
  menu_.Uninstall();
}

std::int16_t DynamicMenu::AppendItem(const UString& text, std::int32_t refCon) {
  const std::int16_t index = menu_.AppendItem(text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_DATA;
  // Identifiers fit in the low 16 bits: 6000 reads back as a command with high 0 and low 6000.
  info.dwItemData = static_cast<ULONG_PTR>(CommandIDPool::Instance().Take());
  // Indices here count from 1, while Win32 positions count from 0.
  SetMenuItemInfoW(menu_.Get(), static_cast<UINT>(index - 1), TRUE, &info);
  menu_.SetItemRefCon(index, refCon);
  return index;
}

void DynamicMenu::AppendSubmenu(const UString& text, DynamicMenu* submenu) {
  const std::int16_t index = menu_.AppendItem(text);
  menu_.SetItemSubmenu(index, submenu->menu_.GetMenuID());
  // Only the pointer is kept: the submenu must outlive its use here. Its entry takes no identifier
  // from the pool.
  submenus_.push_back(submenu);
}

void DynamicMenu::RemoveAllItems() {
  selectedIndex_ = 0;
  selectedRefCon_ = 0;
  // Backwards, so that removing an item does not shift those still to be visited. It also returns
  // the first item's identifier last, which makes it the next one taken.
  for (int index = menu_.GetItemCount(); index >= 1; --index) {
    const std::uint32_t data = menu_.GetItemData(static_cast<std::int16_t>(index));
    if (data != 0) {
      CommandIDPool::Instance().Release(static_cast<std::int32_t>(data));
    }
    menu_.RemoveItem(static_cast<std::int16_t>(index));
  }
  submenus_.clear();
}

std::int16_t DynamicMenu::FindItemByRefCon(std::int32_t refCon) const {
  const int count = menu_.GetItemCount();
  for (int index = 1; index <= count; ++index) {
    if (menu_.GetItemRefCon(static_cast<std::int16_t>(index)) == refCon) {
      return static_cast<std::int16_t>(index);
    }
  }
  return 0;
}

void DynamicMenu::SetSelectedItem(std::int16_t index) {
  if (hideSelection_ || index == 0) {
    return;
  }
  const int count = menu_.GetItemCount();
  // Walks all positions so that the previous choice loses its mark; only the item at index keeps
  // one.
  for (int position = 0; position < count; ++position) {
    CheckMenuItem(menu_.Get(), static_cast<UINT>(position),
                  MF_BYPOSITION | (position + 1 == index ? MF_CHECKED : MF_UNCHECKED));
  }
  selectedIndex_ = static_cast<std::uint16_t>(index);
  selectedRefCon_ = menu_.GetItemRefCon(index);
}

UString DynamicMenu::GetSelectedItemText() const {
  // The stored index can exceed the count if items were removed through the menu handle.
  if (hideSelection_ || selectedIndex_ == 0 || selectedIndex_ > menu_.GetItemCount()) {
    return UString();
  }
  return menu_.GetItemText(static_cast<std::int16_t>(selectedIndex_));
}

std::int16_t DynamicMenu::ItemOfCommand(const Command& command) const {
  const std::uint32_t value = command.ItemData();
  const int count = menu_.GetItemCount();
  for (int index = 1; index <= count; ++index) {
    if (menu_.GetItemData(static_cast<std::int16_t>(index)) == value) {
      return static_cast<std::int16_t>(index);
    }
  }
  return 0;
}

bool DynamicMenu::CanHandle(const Command& command) {
  // An item found here settles the answer, even when greyed; submenus are asked only if this menu
  // lacks the command.
  if (const std::int16_t index = ItemOfCommand(command)) {
    const UINT state = GetMenuState(menu_.Get(), static_cast<UINT>(index - 1), MF_BYPOSITION);
    return (state & (MF_GRAYED | MF_DISABLED)) == 0;
  }
  return std::any_of(submenus_.begin(), submenus_.end(),
                     [&command](DynamicMenu* submenu) { return submenu->CanHandle(command); });
}

bool DynamicMenu::HandleCommand(const Command& command) {
  if (const std::int16_t index = ItemOfCommand(command)) {
    // Done before the listeners run, so they already see the new selection.
    SetSelectedItem(index);
    const std::int32_t refCon = menu_.GetItemRefCon(index);
    // Iterates over a copy, because a listener that adds another would otherwise invalidate the
    // loop.
    for (MenuItemSelectedListener* listener : std::vector<MenuItemSelectedListener*>(listeners_)) {
      listener->MenuItemSelected(this, index, refCon);
    }
    return true;
  }
  // Stops at the first submenu that handles the command, so later ones are not called.
  return std::any_of(submenus_.begin(), submenus_.end(),
                     [&command](DynamicMenu* submenu) { return submenu->HandleCommand(command); });
}

void DynamicMenu::PopUp(int x, int y) {
  ChainOfCommand::FocusScope scope(this);
  if (!scope.Switched()) {
    return;
  }
  const std::uint32_t chosen = menu_.PopUp(Point{static_cast<float>(x), static_cast<float>(y)});
  OSMenuHandle owner = OSMenuHandle::None();
  // The result packs the menu's id in the high 16 bits and the item's index in the low ones:
  // 0x00050002 is item 2 of menu 5. The id may be that of a submenu, so the owner is looked up
  // rather than taken to be this menu.
  if (!FindInstalledMenu(static_cast<std::int16_t>(chosen >> 16), owner)) {
    return;
  }
  const Command command = Command::FromItemData(owner.GetItemData(static_cast<std::int16_t>(chosen & 0xFFFF)));
  // HandleCommand does not test whether the item is enabled, so that is asked first.
  if (CanHandle(command)) {
    HandleCommand(command);
  }
}

}  // namespace Grandel
