#pragma once
// The system's colour brushes, which belong to the system: deleting one
// changes nothing.

#include "platform/gui/WinUser.h"

inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;

// The colour as COLORREF; 0 for an unknown index.
DWORD GetSysColor(int index);
// Null for an unknown index.
HBRUSH GetSysColorBrush(int index);
