#pragma once
// The files of a folder the web server serves, written by a test.

#include <filesystem>
#include <fstream>
#include <string>

namespace httpserver_testing {

// Writes `content` to `path`, making the folders on the way.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace httpserver_testing
