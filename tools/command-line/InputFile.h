#pragma once
// A file a tool is to read (a recording to play, a key) is checked before the
// run, so a wrong path is named as such, not as a file of the wrong kind.

#include <filesystem>
#include <string>

namespace tools {

// Empty when `path` names a file that can be read; else why not.
std::string WhyNotReadable(const std::filesystem::path& path);

}  // namespace tools
