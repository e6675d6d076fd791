#pragma once
// Narrow text in a code page widened to UTF-16. Only the Macintosh code page
// is offered (the analysis program's third narrow encoding); its table is the
// one Windows uses for code page 10000.

#include "platform/base/WindowsTypes.h"

inline constexpr UINT CP_MACCP = 2;

// With `wideSize` 0 answers the number of code units the text needs; else
// writes at most `wideSize` units and answers how many. `length` -1 takes the
// text up to and including its terminating zero. 0 on failure, with
// ERROR_INVALID_PARAMETER (unknown code page, bad arguments) or
// ERROR_INSUFFICIENT_BUFFER as the last error.
int MultiByteToWideChar(UINT codePage, DWORD flags, PCSTR text, int length, WCHAR* wide, int wideSize);
