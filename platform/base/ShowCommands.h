#pragma once
// How a window is shown: shared by the window calls and the shell's open action.

#include "platform/base/WindowsTypes.h"

inline constexpr INT SW_HIDE = 0;
inline constexpr INT SW_SHOWNORMAL = 1;
inline constexpr INT SW_SHOWNOACTIVATE = 4;
inline constexpr INT SW_SHOW = 5;
inline constexpr INT SW_SHOWNA = 8;
inline constexpr INT SW_SHOWDEFAULT = 10;
