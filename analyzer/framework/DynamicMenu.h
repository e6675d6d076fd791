#pragma once
// Pop-up menus whose items change at run time. Each item takes a command
// identifier from the process-wide pool and gives it back when the items go;
// the menu handles its items' commands and tells its listeners the choice.

#include <cstdint>
#include <vector>

#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/MenuHandle.h"
#include "analyzer/framework/RequestHandler.h"

namespace Grandel {

class DynamicMenu;

class MenuItemSelectedListener {
 public:
  virtual ~MenuItemSelectedListener() = default;
  virtual void MenuItemSelected(DynamicMenu* menu, std::int16_t index, std::int32_t refCon) = 0;
};

// Identifiers 6000 to 10095, built before the program's entry; taken from
// the end, returned to the end. At exit it reports what was not given back.
class CommandIDPool {
 public:
  static constexpr std::int32_t kFirst = 6000;
  static constexpr std::int32_t kSize = 4096;

  CommandIDPool();
  virtual ~CommandIDPool();
  CommandIDPool(const CommandIDPool&) = delete;
  CommandIDPool& operator=(const CommandIDPool&) = delete;

  static CommandIDPool& Instance();
  // Prints "CommandIDPool - cmd pool empty\n" and throws -50 when none is free.
  std::int32_t Take();
  // A value outside the pool's range is reported and dropped.
  void Release(std::int32_t identifier);
  void MenuCreated() { ++menus_; }
  void MenuDestroyed() { --menus_; }
  // What the destructor prints: live menus and identifiers not given back.
  void ReportLeftovers() const;

 private:
  std::vector<std::int32_t> free_;
  std::int32_t menus_ = 0;
};

class DynamicMenu : public RequestHandler, public MenuItemSelectedListener {
 public:
  DynamicMenu();
  ~DynamicMenu() override;

  void AddListener(MenuItemSelectedListener* listener) { listeners_.push_back(listener); }
  std::int16_t AppendItem(const UString& text, std::int32_t refCon);
  void AppendSubmenu(const UString& text, DynamicMenu* submenu);
  void RemoveAllItems();
  std::int16_t FindItemByRefCon(std::int32_t refCon) const;
  void SetSelectedItem(std::int16_t index);
  void SetHideSelection(bool hide) { hideSelection_ = hide; }
  UString GetSelectedItemText() const;
  UString GetItemText(std::int16_t index) const { return menu_.GetItemText(index); }
  void PopUp(int x, int y);

  OSMenuHandle& GetMenu() { return menu_; }
  std::int16_t GetSelectedIndex() const { return selectedIndex_; }
  std::int32_t GetSelectedRefCon() const { return selectedRefCon_; }

  bool CanHandle(const Command& command) override;
  bool HandleCommand(const Command& command) override;
  void MenuItemSelected(DynamicMenu*, std::int16_t, std::int32_t) override {}

 private:
  // The 1-based index of the item whose data is the command; 0 when none.
  std::int16_t ItemOfCommand(const Command& command) const;

  OSMenuHandle menu_;
  std::vector<DynamicMenu*> submenus_;
  std::vector<MenuItemSelectedListener*> listeners_;
  std::uint16_t selectedIndex_ = 0;
  std::int32_t selectedRefCon_ = 0;
  bool hideSelection_ = false;
};

}  // namespace Grandel
