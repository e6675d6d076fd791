/*
 * Ties keyboard shortcuts and menu item states to what the focused handler can do at the moment.
 * RebuildAccelerators starts a new table with four fixed keys, then UpdateMenu walks the menus,
 * enabling or greying items and adding the keys of the enabled ones. AccelTable gives each key an
 * identifier, which CommandFor turns back into the command.
 */
#include "analyzer/framework/MenuBar.h"

#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/ViewInput.h"
#include "platform/gui/Input.h"

namespace Grandel {
namespace {

constexpr std::uint16_t kGrowth = 8;

}  // namespace

AccelTable::~AccelTable() {
  if (table_) {
    DestroyAcceleratorTable(table_);
  }
}

std::uint16_t AccelTable::Add(std::uint16_t key, std::uint16_t modifiers, const Command& command) {
  // Identifiers are made in blocks of eight, 1 to 8 and then 9 to 16, so one is free whenever an
  // entry is added and 0 is not used.
  if (count_ == capacity_) {
    for (std::uint16_t i = 1; i <= kGrowth; ++i) {
      freeIdentifiers_.push_back(static_cast<std::uint16_t>(capacity_ + i));
    }
    capacity_ = static_cast<std::uint16_t>(capacity_ + kGrowth);
    entries_.reserve(capacity_);
  }
  // A Windows accelerator table cannot grow, so each addition destroys it and builds another from
  // all entries; a handle fetched earlier is then no longer valid.
  if (table_) {
    DestroyAcceleratorTable(table_);
    table_ = nullptr;
  }
  BYTE flags = FVIRTKEY | FCONTROL;
  if (modifiers & kModifierAlt) {
    flags |= FALT;
  }
  if (modifiers & kModifierShift) {
    flags |= FSHIFT;
  }
  const SHORT scan = VkKeyScanW(static_cast<WCHAR>(key));
  // The low byte is the virtual key; the high byte, the shift state, is dropped because the
  // modifiers come separately. -1 means the keyboard layout lacks the character, and the key is
  // then used as it is.
  const WORD virtualKey = scan == -1 ? key : static_cast<WORD>(scan & 0xFF);
  const std::uint16_t identifier = freeIdentifiers_.front();
  freeIdentifiers_.erase(freeIdentifiers_.begin());
  entries_.push_back(ACCEL{flags, virtualKey, identifier});
  ++count_;
  commands_[identifier] = command;
  table_ = CreateAcceleratorTableW(entries_.data(), static_cast<int>(entries_.size()));
  return identifier;
}

std::optional<Command> AccelTable::CommandFor(std::uint16_t identifier) const {
  auto found = commands_.find(identifier);
  return found == commands_.end() ? std::nullopt : std::optional<Command>(found->second);
}

MenuBar::~MenuBar() { Clear(); }

void MenuBar::Clear() {
  accelerators_.reset();
  for (auto& menu : menus_) {
    menu.Uninstall();
  }
  menus_.clear();
}

void MenuBar::RebuildAccelerators() {
  accelerators_ = std::make_unique<AccelTable>();
  accelerators_->Add('C', 0, Command{1, 4});
  accelerators_->Add('X', 0, Command{1, 3});
  accelerators_->Add('V', 0, Command{1, 5});
  accelerators_->Add('A', 0, Command{1, 7});
  for (const auto& menu : menus_) {
    UpdateMenu(menu);
  }
}

// Needs the table made by RebuildAccelerators. A second walk over the same table would add the
// same keys again.
void MenuBar::UpdateMenu(const OSMenuHandle& menu) {
  auto& items = DataOf(menu.Get()).items;
  ChainOfCommand& chain = ChainOfCommand::Instance();
  const int count = menu.GetItemCount();
  for (int i = 0; i < count; ++i) {
    // Item data is looked up by a position counted from 1, while EnableMenuItem counts from 0.
    const auto index = static_cast<std::int16_t>(i + 1);
    WinMenuItemData* record = static_cast<std::size_t>(i) < items.size() ? items[i].get() : nullptr;
    if (record && record->submenuID != 0) {
      OSMenuHandle submenu = OSMenuHandle::None();
      if (FindInstalledMenu(record->submenuID, submenu)) {
        UpdateMenu(submenu);
      }
      continue;
    }
    const std::uint32_t data = menu.GetItemData(index);
    if (data == 0) {
      continue;
    }
    const Command command = Command::FromItemData(data);
    // Without a focus every item that carries a command is greyed. A greyed item's key stays out
    // of the table, so its shortcut does nothing either.
    if (chain.GetFocus() && chain.CanHandleFrom(chain.GetFocus(), command)) {
      if (record && record->key != 0) {
        accelerators_->Add(record->key, record->modifiers, command);
      }
      EnableMenuItem(menu.Get(), static_cast<UINT>(i), MF_BYPOSITION | MF_ENABLED);
    } else {
      EnableMenuItem(menu.Get(), static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
    }
  }
}

}  // namespace Grandel
