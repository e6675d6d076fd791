#pragma once
// Every program answers --help (or -h) with its usage wherever the option
// stands on its line, before it looks at any other word there.

#include <algorithm>
#include <string_view>

namespace platform {

inline bool IsHelpOption(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// Whether --help or -h is among the arguments after the program's name.
inline bool AsksForHelp(int argc, const char* const* argv) {
  return argc > 1 && std::any_of(argv + 1, argv + argc, [](const char* argument) { return IsHelpOption(argument); });
}

}  // namespace platform
