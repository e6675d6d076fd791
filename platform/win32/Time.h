#pragma once
// Millisecond clocks on the monotonic clock (time since boot), and the
// performance counter in nanoseconds.

#include "platform/base/WindowsTypes.h"

union LARGE_INTEGER {
  LONGLONG QuadPart;
};

DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
