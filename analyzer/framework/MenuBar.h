#pragma once
// The application's menus on the menu bar, and the keyboard accelerators
// built from the items the command chain can handle now.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "analyzer/framework/Command.h"
#include "analyzer/framework/MenuHandle.h"

namespace Grandel {

class AccelTable {
 public:
  AccelTable() = default;
  virtual ~AccelTable();
  AccelTable(const AccelTable&) = delete;
  AccelTable& operator=(const AccelTable&) = delete;

  // Ctrl plus the key, with 0x800 Alt and 0x200 Shift; answers the
  // accelerator identifier (1, 2, 3, ... in the order of adding).
  std::uint16_t Add(std::uint16_t key, std::uint16_t modifiers, const Command& command);
  std::optional<Command> CommandFor(std::uint16_t identifier) const;
  HACCEL Handle() const { return table_; }
  std::uint16_t Capacity() const { return capacity_; }
  std::uint16_t Count() const { return count_; }

 private:
  HACCEL table_ = nullptr;
  std::vector<ACCEL> entries_;
  std::uint16_t capacity_ = 0;
  std::uint16_t count_ = 0;
  std::vector<std::uint16_t> freeIdentifiers_;
  std::map<std::uint16_t, Command> commands_;
};

class MenuBar {
 public:
  MenuBar() = default;
  virtual ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Deletes the accelerator table and takes every menu off the bar.
  void Clear();
  // A new table: the four fixed entries, then the items the chain can handle.
  void RebuildAccelerators();
  void UpdateMenu(const OSMenuHandle& menu);
  void AddMenu(const OSMenuHandle& menu) { menus_.push_back(menu); }

  AccelTable* Accelerators() const { return accelerators_.get(); }
  const std::vector<OSMenuHandle>& Menus() const { return menus_; }

 private:
  std::unique_ptr<AccelTable> accelerators_;
  std::vector<OSMenuHandle> menus_;
};

}  // namespace Grandel
