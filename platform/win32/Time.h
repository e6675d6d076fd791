#pragma once
// Millisecond clocks on the monotonic clock (time since boot), the
// performance counter in nanoseconds, and the system time.

#include "platform/base/WindowsTypes.h"

union LARGE_INTEGER {
  LONGLONG QuadPart;
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// 100-ns units since 1601-01-01 UTC. It runs on the process clock, fixed to
// the wall clock once, so a test clock moves it and setting the wall clock
// never makes it go back.
void GetSystemTimeAsFileTime(FILETIME* time);

// The system timer already has the finest resolution here: the calls are
// accepted and change nothing.
inline constexpr UINT TIMERR_NOERROR = 0;
UINT timeBeginPeriod(UINT milliseconds);
UINT timeEndPeriod(UINT milliseconds);

namespace platform::win32 {

// The FILETIME of a count of 100-ns units since 1601, and back.
FILETIME ToFileTime(ULONGLONG units);
ULONGLONG FromFileTime(const FILETIME& time);
// The system time, in FILETIME units, of a point on the monotonic clock.
ULONGLONG SystemTimeOfMonotonic(LONGLONG monotonicTicks);

}  // namespace platform::win32
