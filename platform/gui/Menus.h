#pragma once
// Menus: the menu bar of a top-level window and pop-up menus, drawn by the
// layer; accelerator tables. TrackPopupMenuEx runs a nested message loop in
// which timers keep running; a test can script its choices instead.

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/WinUser.h"

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_FTYPE = 0x0100;

inline constexpr DWORD MIM_BACKGROUND = 0x0002;
inline constexpr DWORD MIM_STYLE = 0x0010;
inline constexpr DWORD MIM_MENUDATA = 0x0008;
inline constexpr DWORD MNS_NOTIFYBYPOS = 0x08000000;

inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  void* hbmpChecked;
  void* hbmpUnchecked;
  ULONG_PTR dwItemData;
  WCHAR* dwTypeData;
  UINT cch;
  void* hbmpItem;
};

struct MENUINFO {
  DWORD cbSize;
  DWORD fMask;
  DWORD dwStyle;
  UINT cyMax;
  HBRUSH hbrBack;
  DWORD dwContextHelpID;
  ULONG_PTR dwMenuData;
};

struct MENUBARINFO {
  DWORD cbSize;
  RECT rcBar;
  HMENU hMenu;
  HWND hwndMenu;
  BOOL fBarFocused : 1;
  BOOL fFocused : 1;
};
inline constexpr LONG OBJID_MENU = static_cast<LONG>(0xFFFFFFFD);

struct TPMPARAMS;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, PCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, PCWSTR text);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// The previous state, or -1 (as UINT) for an item that does not exist.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL GetMenuInfo(HMENU menu, MENUINFO* info);
BOOL SetMenuInfo(HMENU menu, const MENUINFO* info);
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetMenu(HWND window);
BOOL DrawMenuBar(HWND window);
// The bar's rectangle in screen coordinates: the menu row above the client area.
BOOL GetMenuBarInfo(HWND window, LONG object, LONG item, MENUBARINFO* info);
// With TPM_RETURNCMD the chosen item's identifier (0 when dismissed);
// otherwise the choice is posted to the owner as WM_COMMAND.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS* parameters);

inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;

struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
static_assert(sizeof(ACCEL) == 6);

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
// A key-down message whose key and modifiers match an entry becomes
// WM_COMMAND (high word 1, low word the entry's command) at the window, sent
// at once; the key message is then consumed (TRUE).
int TranslateAcceleratorW(HWND window, HACCEL table, MSG* message);

namespace platform::gui {

// A scripted answer for the next menu that opens: the texts of the items to
// choose, from the opened menu down through submenus (matched on the text
// before a tab), or none to dismiss it.
struct MenuChoice {
  std::vector<std::u16string> path;
};

// While set, every TrackPopupMenuEx and every menu opened from a menu bar
// asks it instead of the user: the menu about to open and the texts of its
// items, in order. A path that names a missing or grayed item dismisses.
using MenuScript = std::function<MenuChoice(HMENU menu, const std::vector<std::u16string>& items)>;
void SetMenuScript(MenuScript script);

}  // namespace platform::gui
