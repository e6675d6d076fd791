#pragma once
// Files as the programs use them: devices of the kernel host opened by their
// Win32 name "\\.\Name" and driven with device-control requests. Closing the
// last handle of a device file sends cleanup and close to the driver.

#include "platform/base/WindowsTypes.h"

struct SECURITY_ATTRIBUTES;
// An overlapped request's record: the status and byte count of its result
// (Internal, InternalHigh) and the event set when it completes.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Only device paths ("\\.\Name") are offered; anything else fails with
// ERROR_FILE_NOT_FOUND. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);

// Requests complete before the call returns, with or without `overlapped`.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* input, DWORD inputSize, void* output,
                     DWORD outputSize, DWORD* bytesReturned, OVERLAPPED* overlapped);
