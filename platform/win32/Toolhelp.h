#pragma once
// The thread snapshot and thread times, read from /proc/self/task. A snapshot
// lists the threads of this process only (others are none of our business),
// ordered by creation, the process's first thread first.

#include "platform/base/WindowsTypes.h"
#include "platform/win32/Time.h"

inline constexpr DWORD TH32CS_SNAPTHREAD = 0x4;
inline constexpr DWORD THREAD_QUERY_INFORMATION = 0x40;

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};
static_assert(sizeof(THREADENTRY32) == 28);

// Only TH32CS_SNAPTHREAD is offered; INVALID_HANDLE_VALUE otherwise.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// Fill `entry` (whose dwSize the caller sets) with the first or next thread;
// FALSE with ERROR_NO_MORE_FILES at the end.
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry);

// A handle naming a thread of this process by its identifier; null with
// ERROR_INVALID_PARAMETER for a thread that does not exist.
HANDLE OpenThread(DWORD access, BOOL inheritHandle, DWORD threadId);
// Creation time as system time; kernel and user time in 100-ns units. The
// exit time is left zero (the thread still runs).
BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);
