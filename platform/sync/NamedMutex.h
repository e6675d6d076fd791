#pragma once
// Named mutexes that processes of one user session share: the name exists
// while any process holds a handle to it, so a program can tell whether
// another copy of itself already runs. Ownership (waiting for and releasing
// the mutex) is not offered: `initialOwner` must be FALSE.

#include "platform/base/WindowsTypes.h"

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD ERROR_INVALID_NAME = 123;

// A handle to the mutex `name`, closed with CloseHandle. GetLastError() is
// ERROR_ALREADY_EXISTS when another handle to it was open, else 0. Null with
// ERROR_INVALID_NAME for a name that is empty or not a plain object name, and
// with ERROR_INVALID_PARAMETER when `initialOwner` is set.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const WCHAR* name);
