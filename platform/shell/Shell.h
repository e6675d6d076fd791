#pragma once
// The shell's special folders and Windows paths, mapped into the system root:
// "C:\" is the root itself, so "C:\Program Files" and the Program Files
// special folder are the same folder of the root.

#include <filesystem>
#include <string_view>

#include "platform/base/WindowsTypes.h"
#include "platform/root/WindowsPath.h"

struct HWND__;
using HWND = HWND__*;

struct SECURITY_ATTRIBUTES;

inline constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x2a;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Writes the folder's path (at most 260 wide characters with the terminating
// zero) to `path`. With `create` the folder is made when missing. FALSE for
// an unknown folder.
BOOL SHGetSpecialFolderPathW(HWND owner, WCHAR* path, int csidl, BOOL create);

// The same folders in their Windows form ("C:\Users\User\AppData\Local",
// "C:\Program Files"), which MapWindowsPath takes back into the root. Both
// Program Files folders are one folder here. With CSIDL_FLAG_CREATE the folder
// is made when missing. 0 on success; E_INVALIDARG (0x80070057) for an unknown
// folder, a failed creation as the Win32 error in an HRESULT.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, WCHAR* path);

// Creates the folder and every missing folder above it. ERROR_SUCCESS,
// ERROR_ALREADY_EXISTS (183) when the folder is there, ERROR_FILE_EXISTS (80)
// when a file has the name, ERROR_BAD_PATHNAME (161) for a relative or
// unmappable path, else the Win32 error of what the file system answered.
int SHCreateDirectoryExW(HWND owner, PCWSTR path, const SECURITY_ATTRIBUTES* security);

namespace platform::shell {

using platform::MapWindowsPath;

}  // namespace platform::shell
