/*
 * Judges whether a path could be written without creating or opening anything, returning the first
 * obstacle found.
 */
#include "tools/command-line/OutputFile.h"

#include <unistd.h>

namespace tools {

std::string WhyNotWritable(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty()) return "no file named";
  if (std::filesystem::is_directory(path, error)) return path.string() + " is a folder";
  // A bare name such as "take.wav" has no parent, so the current folder is tested.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!std::filesystem::is_directory(folder, error)) return "the folder " + folder.string() + " does not exist";
  // An existing file needs its own write permission; a new one needs its folder's.
  if (std::filesystem::exists(path, error) ? access(path.c_str(), W_OK) != 0 : access(folder.c_str(), W_OK) != 0) {
    return path.string() + " cannot be written";
  }
  return "";
}

}  // namespace tools
