#pragma once
// Events (always cross-process capable: the kernel host can reference them by
// handle), waits on one or several objects with time-outs, critical sections.

#include "platform/base/WindowsTypes.h"

struct SECURITY_ATTRIBUTES;

namespace platform {
class PriorityInheritingMutex;
}

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Named events are not offered: `name` must be null.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waiting for all objects at once is not offered (`waitAll` must be FALSE).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A program's audio thread enters its driver's critical sections every period,
// as ordinary threads of the program do now and then: an ordinary owner runs
// at the priority of the real-time thread waiting for it until it leaves.
struct CRITICAL_SECTION {
  platform::PriorityInheritingMutex* mutex = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
