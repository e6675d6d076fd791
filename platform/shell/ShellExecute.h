#pragma once
// The shell's open action: a web address or file is handed to the desktop's
// opener (xdg-open) when there is one, else only logged. Either way the call
// is logged, so what a program asked to open can be seen.

#include "platform/base/ShowCommands.h"
#include "platform/base/WindowsTypes.h"

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// Results up to 32 are errors.
inline constexpr ULONG_PTR SE_ERR_FNF = 2;
inline constexpr ULONG_PTR SE_ERR_NOASSOC = 31;
inline constexpr ULONG_PTR kShellExecuteDone = 33;

// Only the verb "open" (or none) is known; the file is passed to the opener as
// one argument, never through a shell, so no text in it can run a command.
HINSTANCE ShellExecuteA(HWND owner, PCSTR verb, PCSTR file, PCSTR parameters, PCSTR directory, INT show);
