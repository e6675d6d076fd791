#pragma once
// Where a running kernel host takes its control commands.

#include <filesystem>

#include "platform/root/SystemRoot.h"

namespace kernelhost {

inline std::filesystem::path ControlSocketPath() { return platform::SystemRoot() / "kernelhost.sock"; }

}  // namespace kernelhost
