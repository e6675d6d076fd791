#pragma once
// One command to the kernel host of the root, over its control socket, and
// its answer: one line, or for a listing the lines up to "end".

#include <optional>
#include <string>

namespace tools {

// The answer's lines, each ending in "\n" (for a listing "end\n" last); none
// when no kernel host answers on the root. An empty answer: it closed without one.
std::optional<std::string> AskKernelHost(const std::string& command, bool listing);

}  // namespace tools
