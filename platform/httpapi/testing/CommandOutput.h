#pragma once

#include <string>

namespace platform::httpapi::testing {

// What a shell command prints on its standard output (empty when it cannot run).
std::string CommandOutput(const std::string& command);

}  // namespace platform::httpapi::testing
