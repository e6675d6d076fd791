/*
 * Provides tick counts, the performance counter and file times from the system's clocks. The
 * counters read CLOCK_MONOTONIC directly; the system time adds a clock's ticks to a base computed
 * once, and is then split into the two halves of a FILETIME.
 */
#include "platform/win32/Time.h"

#include "platform/clock/Clock.h"

#include <ctime>

namespace {

ULONGLONG MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(now.tv_nsec);
}

}  // namespace

// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days.
DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return MonotonicNanoseconds() / 1000000ull; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  counter->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  // Must match the unit of QueryPerformanceCounter, which counts nanoseconds.
  frequency->QuadPart = 1000000000;
  return TRUE;
}

namespace platform::win32 {
namespace {

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;

// The system time at monotonic tick 0, fixed at first use.
ULONGLONG SystemTimeAtMonotonicZero() {
  // Wall time minus monotonic time, both in 100-ns units. A static local is initialized once even
  // when threads race here, so all conversions share one base.
  static const ULONGLONG base = [] {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    auto wallUnits = kUnixEpochInFileTime + static_cast<ULONGLONG>(wall.tv_sec) * 10000000ull +
                     static_cast<ULONGLONG>(wall.tv_nsec) / 100;
    return wallUnits - static_cast<ULONGLONG>(platform::MonotonicClock().Now());
  }();
  return base;
}

}  // namespace

FILETIME ToFileTime(ULONGLONG units) {
  return FILETIME{static_cast<DWORD>(units & 0xFFFFFFFFull), static_cast<DWORD>(units >> 32)};
}

ULONGLONG FromFileTime(const FILETIME& time) {
  // Widened before the shift, which a 32-bit value could not take. High 1 and low 2 give
  // 0x100000002, the inverse of ToFileTime.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

ULONGLONG SystemTimeOfMonotonic(LONGLONG monotonicTicks) {
  return SystemTimeAtMonotonicZero() + static_cast<ULONGLONG>(monotonicTicks);
}

}  // namespace platform::win32

void GetSystemTimeAsFileTime(FILETIME* time) {
  *time = platform::win32::ToFileTime(platform::win32::SystemTimeOfMonotonic(platform::ProcessClock().Now()));
}

UINT timeBeginPeriod(UINT) { return TIMERR_NOERROR; }

UINT timeEndPeriod(UINT) { return TIMERR_NOERROR; }
