#pragma once
// Windows paths as this machine names them: "C:\" is the system root, so a
// drive path ("C:\Program Files") lands in the root, and backslashes separate
// names in any path. The long-path form "\\?\C:\..." names the same file as
// "C:\..."; the long-path network form "\\?\UNC\..." names no file here.

#include <filesystem>
#include <string_view>

namespace platform {

// An empty path for a name that has no file on this machine.
std::filesystem::path MapWindowsPath(std::string_view path);

}  // namespace platform
