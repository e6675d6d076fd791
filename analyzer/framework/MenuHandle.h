#pragma once
// The framework's menus: Win32 menus with a record of their own (reference
// count, title, menu ID, one record per item), the installed menus found by
// menu ID, and the process's menu bar.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "analyzer/framework/FrameworkErrors.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/UString.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Windows.h"

namespace Grandel {

struct WinMenuItemData {
  std::uint16_t modifiers = 0;  // 0x800 Alt, 0x200 Shift; Ctrl is always part of the key
  std::uint16_t key = 0;
  std::int16_t spare = 0;
  std::int16_t submenuID = 0;
  std::int32_t spare2 = 0;
  std::int32_t refCon = 0;
  UString text;
};

// Hung on every framework HMENU through its menu data.
struct MenuData {
  std::int32_t referenceCount = 1;
  UString title;
  std::int16_t menuID = 0;
  std::vector<std::shared_ptr<WinMenuItemData>> items;
  bool flag = true;
};

inline constexpr std::int16_t kMenuBarID = static_cast<std::int16_t>(0xBBBB);

// Holds one HMENU and a reference to its record.
class MenuRef {
 public:
  MenuRef() = default;
  explicit MenuRef(HMENU menu) { Hold(menu); }
  // Takes over the one reference a new record starts with.
  static std::unique_ptr<MenuRef> Adopt(HMENU menu);
  ~MenuRef();
  MenuRef(const MenuRef&) = delete;
  MenuRef& operator=(const MenuRef&) = delete;
  // Lets the old menu go first; the same one again changes nothing.
  void Hold(HMENU menu);
  HMENU Get() const { return menu_; }

 private:
  HMENU menu_ = nullptr;
};

// The record of a menu; throws -50 when it has none.
MenuData& DataOf(HMENU menu);
// Attaches a new record (count 1) and notifies by position.
void AttachMenuData(HMENU menu, std::int16_t menuID);
void AddReference(HMENU menu);
// At 0 the record is freed and the menu destroyed (its submenus are only
// unlinked: other holders keep them).
void ReleaseReference(HMENU menu);

class OSMenuHandle {
 public:
  enum Error { kCreatePopupFailed = 2 };

  // A new pop-up menu with the next free menu ID.
  OSMenuHandle();
  explicit OSMenuHandle(std::int16_t menuID);
  // A handle that holds no menu.
  static OSMenuHandle None();
  // Another holder of a framework menu.
  static OSMenuHandle Sharing(HMENU menu);
  OSMenuHandle(const OSMenuHandle& other);
  OSMenuHandle& operator=(const OSMenuHandle& other);
  virtual ~OSMenuHandle();

  HMENU Get() const { return ref_->Get(); }
  bool Empty() const { return ref_->Get() == nullptr; }

  std::int16_t AppendItem(const UString& text);
  int AppendSeparator();
  void RemoveItem(std::int16_t index);
  void SetItemText(std::int16_t index, const UString& text);
  UString GetItemText(std::int16_t index) const;
  void SetItemCommandKey(std::int16_t index, std::uint16_t key);
  std::int16_t GetItemCommandKey(std::int16_t index) const;
  void SetItemSubmenu(std::int16_t index, std::int16_t menuID);
  void SetItemRefCon(std::int16_t index, std::int32_t refCon);
  std::int32_t GetItemRefCon(std::int16_t index) const;
  std::uint32_t GetItemData(std::int16_t index) const;
  void SetTitle(const UString& title);
  std::int16_t GetMenuID() const;
  int GetItemCount() const;
  // beforeID 0 places the menu on the bar; -1 only installs it.
  void Install(std::int16_t beforeID);
  void Uninstall();
  void LinkSubmenus();
  // 0 when dismissed, else (menu ID << 16) | 1-based index of the chosen item.
  std::uint32_t PopUp(Point point);

 private:
  explicit OSMenuHandle(std::unique_ptr<MenuRef> ref) : ref_(std::move(ref)) {}
  WinMenuItemData* Record(std::int16_t index) const;
  void Refresh(std::int16_t index);

  std::unique_ptr<MenuRef> ref_;
};

bool FindInstalledMenu(std::int16_t menuID, OSMenuHandle& out);
// Candidates run 4096, 4097, ... 32766, 1, 2, ...; IDs of installed menus
// are skipped; -50 is thrown when every ID is installed.
std::int16_t NextMenuID();
void CreateMenuBar();
HMENU MenuBarMenu();
void RedrawMenuBar();
// The window that received the last left press; pop-ups belong to it.
void SetPopUpOwner(HWND window);
HWND GetPopUpOwner();

}  // namespace Grandel
