/*
 * Tests a path for one obstacle after another and returns the text for the first one found, so the
 * later tests can assume the earlier ones passed.
 */
#include "tools/command-line/InputFile.h"

#include <unistd.h>

namespace tools {

std::string WhyNotReadable(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty()) return "no file named";
  if (!std::filesystem::exists(path, error)) return path.string() + " does not exist";
  if (std::filesystem::is_directory(path, error)) return path.string() + " is a folder";
  if (access(path.c_str(), R_OK) != 0) return path.string() + " cannot be read";
  return "";
}

}  // namespace tools
