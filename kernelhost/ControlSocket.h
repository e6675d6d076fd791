#pragma once
// Where a running kernel host takes its control commands. Naming it makes no
// folder: a client asking a root with no rig leaves that root as it was.

#include <filesystem>

#include "platform/root/SystemRoot.h"

namespace kernelhost {

inline std::filesystem::path ControlSocketPath() { return platform::SystemRootPath() / "kernelhost.sock"; }

}  // namespace kernelhost
