#pragma once
// The shell's special folders and Windows paths, mapped into the system root:
// "C:\" is the root itself, so "C:\Program Files" and the Program Files
// special folder are the same folder of the root.

#include <filesystem>
#include <string_view>

#include "platform/base/WindowsTypes.h"

struct HWND__;
using HWND = HWND__*;

inline constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
inline constexpr int CSIDL_PROGRAM_FILES = 0x26;

// Writes the folder's path (at most 260 wide characters with the terminating
// zero) to `path`. With `create` the folder is made when missing. FALSE for
// an unknown folder.
BOOL SHGetSpecialFolderPathW(HWND owner, WCHAR* path, int csidl, BOOL create);

namespace platform::shell {

// A Windows path as this machine names it: a drive path ("C:\Program Files")
// lands in the root, and backslashes separate names in any path.
std::filesystem::path MapWindowsPath(std::string_view path);

}  // namespace platform::shell
