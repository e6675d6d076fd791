#pragma once
// Message boxes. Every box is logged with its title and text. Without a
// presenter (programs without a window of their own: an in-process driver, a
// service, the GUI program under test) nobody is there to click, so it is
// answered at once with IDOK; the GUI layer installs a presenter that shows it.

#include <functional>
#include <string_view>

#include "platform/base/WindowsTypes.h"
#include "platform/shell/ShellExecute.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
inline constexpr INT IDOK = 1;
inline constexpr INT IDCANCEL = 2;

// Logged as "MessageBox [<title>] <text>".
INT MessageBoxA(HWND owner, PCSTR text, PCSTR title, UINT type);
INT MessageBoxW(HWND owner, PCWSTR text, PCWSTR title, UINT type);

namespace platform::shell {

// Shows a box (UTF-8 text and title) and answers the button chosen.
using MessageBoxPresenter = std::function<INT(std::string_view text, std::string_view title, UINT type)>;

// Installs the presenter and answers the one it replaces; an empty one brings
// back the answer IDOK.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace platform::shell
