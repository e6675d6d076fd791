#pragma once
// Whether a file or folder is there, by its Windows name (mapped into the
// system root, long-path form included).

#include "platform/base/WindowsTypes.h"

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;

// INVALID_FILE_ATTRIBUTES with the Win32 error of the failure as the last
// error when nothing of that name is there.
DWORD GetFileAttributesW(PCWSTR path);
