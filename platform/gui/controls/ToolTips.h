#pragma once
// The common controls' tooltip control: one tool per control whose text the
// owner gives when asked. After the pointer rests for 500 ms over the tool's
// window the control asks for the text (TTN_GETDISPINFOW), copies it at
// once, and shows it below the pointer, wrapped at the maximum width; a press
// hides it.

#include <string>

#include "platform/gui/WinUser.h"

inline constexpr UINT WM_NOTIFY = 0x004E;

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
// Registers the control classes; the tooltip class is always among them.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

inline constexpr PCWSTR TOOLTIPS_CLASSW = u"tooltips_class32";
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_ABSOLUTE = 0x0080;

inline constexpr UINT TTM_ACTIVATE = 0x0401;
inline constexpr UINT TTM_RELAYEVENT = 0x0407;
inline constexpr UINT TTM_SETMAXTIPWIDTH = 0x0418;
inline constexpr UINT TTM_ADDTOOLW = 0x0432;

inline constexpr UINT TTN_GETDISPINFOW = static_cast<UINT>(-530);
inline constexpr UINT TTN_SHOW = static_cast<UINT>(-521);
inline constexpr UINT TTN_POP = static_cast<UINT>(-522);

inline WCHAR* const LPSTR_TEXTCALLBACKW = reinterpret_cast<WCHAR*>(static_cast<std::intptr_t>(-1));

struct TOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  WCHAR* lpszText;
  LPARAM lParam;
};

struct NMTTDISPINFOW {
  NMHDR hdr;
  WCHAR* lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};

namespace platform::gui {

// The text the control shows now; empty while hidden or for a handle that is
// no tooltip control.
std::u16string ShownToolTipText(HWND toolTip);

}  // namespace platform::gui
