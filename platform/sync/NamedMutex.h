#pragma once
// Named mutexes that processes of one user session share: the name exists
// while any process holds a handle to it, so a program can tell whether
// another copy of itself already runs, and another program whether it runs
// (without making the name, which would keep that program from starting).
// Ownership (waiting for and releasing the mutex) is not offered:
// `initialOwner` must be FALSE.

#include "platform/base/WindowsTypes.h"

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;

// A handle to the mutex `name`, closed with CloseHandle. GetLastError() is
// ERROR_ALREADY_EXISTS when another handle to it was open, else 0. Null with
// ERROR_INVALID_NAME for a name that is empty or not a plain object name, and
// with ERROR_INVALID_PARAMETER when `initialOwner` is set.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name);

// A handle to the mutex `name` while another handle to it is open, closed with
// CloseHandle; the access asked is not checked. Null with ERROR_FILE_NOT_FOUND
// when no handle to it is open, and with ERROR_INVALID_NAME for a name that
// is empty or not a plain object name.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, const WCHAR* name);
