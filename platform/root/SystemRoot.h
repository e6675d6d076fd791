#pragma once
// The folder that all processes of one rig share: registry, device sockets,
// Program Files, application data and logs live below it.

#include <filesystem>

namespace platform {

// The environment variable that names the root.
inline constexpr const char* kSystemRootVariable = "TESSARO_ROOT";

// The root of this process's rig: $TESSARO_ROOT when set, else
// $XDG_RUNTIME_DIR/tessaro, else /tmp/tessaro-<uid>. Created (mode 0700) on first use.
std::filesystem::path SystemRoot();

// The same folder, not created: for saying where a program looked.
std::filesystem::path SystemRootPath();

// A folder below the root, created on first use.
std::filesystem::path SystemFolder(const std::filesystem::path& relative);

}  // namespace platform
