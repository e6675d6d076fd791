/*
 * Hangs a record on a Win32 menu through the menu's own data pointer and keeps both alive by a
 * reference count. Handles share a menu by holding references; item changes go into the record
 * first and are then pushed to Windows, so the record list and the Win32 items must stay in the
 * same order. A submenu is stored as a menu ID and becomes a real link when LinkSubmenus looks it
 * up among the installed menus, before a pop-up is shown or the bar is redrawn. The installed
 * list, the next ID, the bar and the pop-up owner are shared by the whole process.
 */
#include "analyzer/framework/MenuHandle.h"

#include <algorithm>
#include <functional>

#include "analyzer/framework/ViewInput.h"

namespace Grandel {
namespace {

constexpr std::int16_t kFirstMenuID = 4096;
constexpr std::int16_t kMenuIDLimit = 32767;

std::int16_t gNextMenuID = kFirstMenuID;
HMENU gMenuBar = nullptr;
HWND gPopUpOwner = nullptr;

std::list<OSMenuHandle>& InstalledMenus() {
  static std::list<OSMenuHandle> installed;
  return installed;
}

bool Installed(std::int16_t menuID) {
  for (const auto& menu : InstalledMenus()) {
    if (menu.GetMenuID() == menuID) {
      return true;
    }
  }
  return false;
}

// When the call fails, as for a null menu, the fields stay zero; DataOf relies on this to
// recognize a menu without a record.
MENUINFO MenuInfoOf(HMENU menu, DWORD mask) {
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  GetMenuInfo(menu, &info);
  return info;
}

void SetStyle(HMENU menu, DWORD style) {
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = MIM_STYLE;
  info.dwStyle = style;
  SetMenuInfo(menu, &info);
}

MENUITEMINFOW ItemInfo(UINT mask) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  return info;
}

// Visits the menu and every submenu linked below it.
void ForEachInTree(HMENU menu, const std::function<void(HMENU)>& visit) {
  visit(menu);
  // This is -1 for an invalid menu, and the loop then runs zero times.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU submenu = GetSubMenu(menu, i)) {
      ForEachInTree(submenu, visit);
    }
  }
}

}  // namespace

// The reference is good until the last holder lets go, so it must not be kept across a release.
MenuData& DataOf(HMENU menu) {
  auto* data = reinterpret_cast<MenuData*>(MenuInfoOf(menu, MIM_MENUDATA).dwMenuData);
  if (data == nullptr) {
    ThrowParamErr();
  }
  return *data;
}

void AttachMenuData(HMENU menu, std::int16_t menuID) {
  auto* data = new MenuData;
  data->menuID = menuID;
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = MIM_MENUDATA | MIM_STYLE;
  info.dwMenuData = reinterpret_cast<ULONG_PTR>(data);
  // The other style bits are kept. With MNS_NOTIFYBYPOS a choice is reported by position, so items
  // can be appended with ID 0.
  info.dwStyle = MenuInfoOf(menu, MIM_STYLE).dwStyle | MNS_NOTIFYBYPOS;
  SetMenuInfo(menu, &info);
}

void AddReference(HMENU menu) { ++DataOf(menu).referenceCount; }

void ReleaseReference(HMENU menu) {
  MenuData& data = DataOf(menu);
  if (--data.referenceCount > 0) {
    return;
  }
  // The pointer is cleared before the record is freed, so the menu never points at freed memory.
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = MIM_MENUDATA;
  SetMenuInfo(menu, &info);
  delete &data;
  // DestroyMenu would take linked submenus along, which have holders of their own.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW unlink = ItemInfo(MIIM_SUBMENU);
    SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &unlink);
  }
  DestroyMenu(menu);
}

// Stores the menu without AddReference: the record already counts 1, and a second count would keep
// the menu from being destroyed.
std::unique_ptr<MenuRef> MenuRef::Adopt(HMENU menu) {
  auto ref = std::make_unique<MenuRef>();
  ref->menu_ = menu;
  return ref;
}

MenuRef::~MenuRef() {
  if (menu_) {
    ReleaseReference(menu_);
  }
}

void MenuRef::Hold(HMENU menu) {
  if (menu == menu_) {
    return;
  }
  // The new menu is counted before the old one goes. If it has no record, AddReference throws here
  // while this holder still has its old menu.
  if (menu) {
    AddReference(menu);
  }
  HMENU old = menu_;
  menu_ = menu;
  if (old) {
    ReleaseReference(old);
  }
}

OSMenuHandle::OSMenuHandle() : OSMenuHandle(NextMenuID()) {}

OSMenuHandle::OSMenuHandle(std::int16_t menuID) {
  HMENU menu = CreatePopupMenu();
  // What is thrown is the enum value itself, so a handler must catch OSMenuHandle::Error.
  if (menu == nullptr) {
    throw kCreatePopupFailed;
  }
  AttachMenuData(menu, menuID);
  ref_ = MenuRef::Adopt(menu);
}

OSMenuHandle OSMenuHandle::None() { return OSMenuHandle(std::make_unique<MenuRef>()); }

OSMenuHandle OSMenuHandle::Sharing(HMENU menu) { return OSMenuHandle(std::make_unique<MenuRef>(menu)); }

// Copies share one menu, so a change through one handle shows through the other. An empty handle
// gives an empty copy.
OSMenuHandle::OSMenuHandle(const OSMenuHandle& other) : ref_(std::make_unique<MenuRef>(other.Get())) {}

OSMenuHandle& OSMenuHandle::operator=(const OSMenuHandle& other) {
  ref_->Hold(other.Get());
  return *this;
}

OSMenuHandle::~OSMenuHandle() = default;

// Indexes are 1-based: with three items, 3 reads items[2], while 0 and 4 give null. A separator
// gives null too, so callers skip both cases alike.
WinMenuItemData* OSMenuHandle::Record(std::int16_t index) const {
  auto& items = DataOf(Get()).items;
  return index >= 1 && static_cast<std::size_t>(index) <= items.size() ? items[index - 1].get() : nullptr;
}

void OSMenuHandle::Refresh(std::int16_t index) {
  WinMenuItemData* record = Record(index);
  if (!record) {
    return;
  }
  // Text "Open" with key O and the Shift modifier becomes "Open", a tab, then "Ctrl+Shift+O";
  // Windows shows the part after the tab in a column of its own. The record keeps the bare text,
  // so GetItemText never returns the shortcut.
  UString text = record->text;
  if (record->key != 0) {
    text += u"\tCtrl+";
    if (record->modifiers & kModifierAlt) {
      text += u"Alt+";
    }
    if (record->modifiers & kModifierShift) {
      text += u"Shift+";
    }
    text += static_cast<char16_t>(record->key);
  }
  MENUITEMINFOW info = ItemInfo(MIIM_STRING);
  info.dwTypeData = text.empty() ? nullptr : text.data();
  SetMenuItemInfoW(Get(), static_cast<UINT>(index - 1), TRUE, &info);
}

std::int16_t OSMenuHandle::AppendItem(const UString& text) {
  auto& items = DataOf(Get()).items;
  // The record and the Win32 item are added at the same position, which every later lookup by
  // index depends on. The item starts blank and SetItemText fills it in.
  items.push_back(std::make_shared<WinMenuItemData>());
  AppendMenuW(Get(), MF_STRING, 0, u"");
  const auto index = static_cast<std::int16_t>(items.size());
  SetItemText(index, text);
  return index;
}

int OSMenuHandle::AppendSeparator() {
  // A null record holds the separator's place, so the items after it keep matching positions.
  DataOf(Get()).items.push_back(nullptr);
  AppendMenuW(Get(), MF_SEPARATOR, 0, nullptr);
  return GetMenuItemCount(Get());
}

void OSMenuHandle::RemoveItem(std::int16_t index) {
  auto& items = DataOf(Get()).items;
  // RemoveMenu, unlike DeleteMenu, leaves a linked submenu alive for its other holders. Index 0
  // becomes a huge position that Windows refuses, and the range check then leaves the records
  // alone as well.
  RemoveMenu(Get(), static_cast<UINT>(index - 1), MF_BYPOSITION);
  if (index >= 1 && static_cast<std::size_t>(index) <= items.size()) {
    items.erase(items.begin() + (index - 1));
  }
}

void OSMenuHandle::SetItemText(std::int16_t index, const UString& text) {
  if (WinMenuItemData* record = Record(index)) {
    record->text = text;
    Refresh(index);
  }
}

UString OSMenuHandle::GetItemText(std::int16_t index) const {
  WinMenuItemData* record = Record(index);
  return record ? record->text : UString();
}

void OSMenuHandle::SetItemCommandKey(std::int16_t index, std::uint16_t key) {
  if (WinMenuItemData* record = Record(index)) {
    record->key = key;
    Refresh(index);
  }
}

std::int16_t OSMenuHandle::GetItemCommandKey(std::int16_t index) const {
  WinMenuItemData* record = Record(index);
  return record ? static_cast<std::int16_t>(record->key) : 0;
}

void OSMenuHandle::SetItemSubmenu(std::int16_t index, std::int16_t menuID) {
  if (WinMenuItemData* record = Record(index)) {
    // Just the ID is kept; the submenu can open after the next LinkSubmenus. An ID of 0 or below
    // means no submenu.
    record->submenuID = menuID;
    Refresh(index);
  }
}

void OSMenuHandle::SetItemRefCon(std::int16_t index, std::int32_t refCon) {
  if (WinMenuItemData* record = Record(index)) {
    record->refCon = refCon;
    Refresh(index);
  }
}

std::int32_t OSMenuHandle::GetItemRefCon(std::int16_t index) const {
  WinMenuItemData* record = Record(index);
  return record ? record->refCon : 0;
}

std::uint32_t OSMenuHandle::GetItemData(std::int16_t index) const {
  // Called for its throw when the menu has no record. The value lives in the Win32 item and not in
  // the record, so a separator can carry one; a bad index reads as 0.
  DataOf(Get());
  MENUITEMINFOW info = ItemInfo(MIIM_DATA);
  GetMenuItemInfoW(Get(), static_cast<UINT>(index - 1), TRUE, &info);
  return static_cast<std::uint32_t>(info.dwItemData);
}

void OSMenuHandle::SetItemData(std::int16_t index, std::uint32_t data) {
  DataOf(Get());
  MENUITEMINFOW info = ItemInfo(MIIM_DATA);
  info.dwItemData = data;
  SetMenuItemInfoW(Get(), static_cast<UINT>(index - 1), TRUE, &info);
}

void OSMenuHandle::SetTitle(const UString& title) { DataOf(Get()).title = title; }

std::int16_t OSMenuHandle::GetMenuID() const { return DataOf(Get()).menuID; }

int OSMenuHandle::GetItemCount() const { return GetMenuItemCount(Get()); }

void OSMenuHandle::Install(std::int16_t beforeID) {
  MenuData& data = DataOf(Get());
  // The list's copy takes one reference and the next line a second; Uninstall gives both back.
  InstalledMenus().push_back(*this);
  AddReference(Get());
  if (beforeID == -1) {
    return;
  }
  CreateMenuBar();
  auto record = std::make_shared<WinMenuItemData>();
  // The bar item carries the menu's ID, and RedrawMenuBar makes the link later. The title is
  // copied now, so a later SetTitle does not reach the bar.
  record->submenuID = data.menuID;
  DataOf(gMenuBar).items.push_back(record);
  AppendMenuW(gMenuBar, MF_STRING, 0, data.title.c_str());
}

void OSMenuHandle::Uninstall() {
  // The entry is matched by menu ID, so any handle on the menu can uninstall it. A menu that is
  // not installed is left alone.
  const std::int16_t menuID = GetMenuID();
  auto& installed = InstalledMenus();
  auto entry = std::find_if(installed.begin(), installed.end(),
                            [menuID](const OSMenuHandle& menu) { return menu.GetMenuID() == menuID; });
  if (entry == installed.end()) {
    return;
  }
  if (menuID >= 0 && gMenuBar) {
    auto& barItems = DataOf(gMenuBar).items;
    auto onBar = std::find_if(barItems.begin(), barItems.end(),
                              [menuID](const auto& record) { return record && record->submenuID == menuID; });
    if (onBar != barItems.end()) {
      // The bar's own position of this menu, wherever it stands.
      RemoveMenu(gMenuBar, static_cast<UINT>(onBar - barItems.begin()), MF_BYPOSITION);
      barItems.erase(onBar);
    }
  }
  // One release undoes Install's extra reference, and erasing the entry gives up the list's own.
  // The menu is destroyed here if no other handle holds it.
  ReleaseReference(entry->Get());
  installed.erase(entry);
}

void OSMenuHandle::LinkSubmenus() {
  auto& items = DataOf(Get()).items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    MENUITEMINFOW info = ItemInfo(MIIM_SUBMENU);
    // An item without an installed submenu gets a null hSubMenu, which removes a link left from an
    // earlier pass. This handle's reference ends with the turn; the installed list keeps the
    // linked menu alive.
    OSMenuHandle submenu = None();
    if (items[i] && items[i]->submenuID > 0 && FindInstalledMenu(items[i]->submenuID, submenu)) {
      submenu.LinkSubmenus();
      info.hSubMenu = submenu.Get();
    }
    SetMenuItemInfoW(Get(), static_cast<UINT>(i), TRUE, &info);
  }
}

std::uint32_t OSMenuHandle::PopUp(Point point) {
  LinkSubmenus();
  HWND owner = gPopUpOwner;
  // Items answer (menu ID << 16) | position + 1, which the pop-up returns.
  ForEachInTree(Get(), [](HMENU menu) {
    // The pop-up answers with an item ID, so notification by position is switched off across the
    // tree while it is open and restored afterwards.
    SetStyle(menu, MenuInfoOf(menu, MIM_STYLE).dwStyle & ~MNS_NOTIFYBYPOS);
    const auto menuID = static_cast<std::uint16_t>(DataOf(menu).menuID);
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      if (GetSubMenu(menu, i) == nullptr) {
        MENUITEMINFOW info = ItemInfo(MIIM_ID);
        // The third item of menu 4096 gets (0x1000 << 16) | 3 = 0x10000003. Items that open a
        // submenu are skipped, as they are not choices themselves.
        info.wID = (static_cast<UINT>(menuID) << 16) | static_cast<UINT>(i + 1);
        SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      }
    }
  });
  DrawMenuBar(owner);
  const BOOL chosen = TrackPopupMenuEx(Get(), TPM_RETURNCMD | TPM_NONOTIFY, static_cast<int>(point.x),
                                       static_cast<int>(point.y), owner, nullptr);
  ForEachInTree(Get(), [](HMENU menu) { SetStyle(menu, MenuInfoOf(menu, MIM_STYLE).dwStyle | MNS_NOTIFYBYPOS); });
  DrawMenuBar(owner);
  return static_cast<std::uint32_t>(chosen);
}

// On success out drops the menu it held and shares the found one; otherwise it is left unchanged.
bool FindInstalledMenu(std::int16_t menuID, OSMenuHandle& out) {
  for (const auto& menu : InstalledMenus()) {
    if (menu.GetMenuID() == menuID) {
      out = menu;
      return true;
    }
  }
  return false;
}

std::int16_t NextMenuID() {
  // An ID still installed is never handed out again: commands would reach
  // the wrong menu.
  for (int tries = 0; tries < kMenuIDLimit - 1; ++tries) {
    // The 32766 tries cover each ID from 1 to 32766 once, wherever they start. After 32766 comes
    // 1, so 0 and negative IDs, such as the bar's, are never handed out.
    const std::int16_t candidate = gNextMenuID;
    gNextMenuID = candidate + 1 >= kMenuIDLimit ? 1 : static_cast<std::int16_t>(candidate + 1);
    if (!Installed(candidate)) {
      return candidate;
    }
  }
  ThrowParamErr();
}

void CreateMenuBar() {
  if (gMenuBar) {
    return;
  }
  gMenuBar = CreateMenu();
  // With a record of its own the bar works with DataOf and LinkSubmenus like any other menu.
  AttachMenuData(gMenuBar, kMenuBarID);
  MENUINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = MIM_BACKGROUND;
  info.hbrBack = CreateSolidBrush(RGB(204, 204, 204));
  SetMenuInfo(gMenuBar, &info);
}

HMENU MenuBarMenu() { return gMenuBar; }

void RedrawMenuBar() {
  if (gMenuBar) {
    // Install adds bar items without their submenus, so the links must be made before drawing.
    OSMenuHandle::Sharing(gMenuBar).LinkSubmenus();
  }
  DrawMenuBar(GetTopWindow(nullptr));
}

void SetPopUpOwner(HWND window) { gPopUpOwner = window; }

HWND GetPopUpOwner() { return gPopUpOwner; }

}  // namespace Grandel
