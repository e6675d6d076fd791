#pragma once
// Message boxes of programs without a window of their own (an in-process
// driver, a service): nobody is there to click, so the box is logged with its
// title and text and answered at once with its default button.

#include "platform/base/WindowsTypes.h"
#include "platform/shell/ShellExecute.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr INT IDOK = 1;

// Logged as "MessageBox [<title>] <text>".
INT MessageBoxA(HWND owner, PCSTR text, PCSTR title, UINT type);
