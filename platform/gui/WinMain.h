#pragma once
// The entry of a windowed program. The process's own entry calls it with the
// program's module as instance, no previous instance, the arguments after the
// program's name as one command line (an argument holding a space or a quote
// is quoted, its quotes and the backslashes before them escaped) and
// SW_SHOWDEFAULT; its answer is the process's exit code.

#include <string>
#include <vector>

#include "platform/gui/WinUser.h"

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);

namespace platform::gui {

// The command line WinMain receives for these arguments.
std::string JoinCommandLine(const std::vector<std::string>& arguments);
// The arguments of a command line built that way.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace platform::gui
