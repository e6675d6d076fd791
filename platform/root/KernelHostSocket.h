#pragma once
// Where a running kernel host takes its control commands: every program of a
// rig finds it in the root. Naming it makes no folder: a client asking a root
// with no rig leaves that root as it was.

#include <filesystem>

#include "platform/root/SystemRoot.h"

namespace platform {

inline std::filesystem::path KernelHostSocketPath() { return SystemRootPath() / "kernelhost.sock"; }

}  // namespace platform
