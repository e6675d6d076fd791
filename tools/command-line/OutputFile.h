#pragma once
// A file a tool is to write at the end of its run (a recording) is checked
// before the run, so a wrong path does not cost the run.

#include <filesystem>
#include <string>

namespace tools {

// Empty when `path` can be written; else why not.
std::string WhyNotWritable(const std::filesystem::path& path);

}  // namespace tools
