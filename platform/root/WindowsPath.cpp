/*
 * Translates Windows paths to host paths: drive paths land below the system root, rooted ones at
 * "/", and others stay relative. Forms with no counterpart give an empty path.
 */
#include "platform/root/WindowsPath.h"

#include <cctype>
#include <string>

#include "platform/root/SystemRoot.h"

namespace platform {
namespace {

constexpr std::string_view kLongPathPrefix = "\\\\?\\";
constexpr std::string_view kLongNetworkPrefix = "\\\\?\\UNC\\";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Needs the separator too: "C:name" does not count.
bool StartsWithDrive(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::filesystem::path MapWindowsPath(std::string_view path) {
  if (StartsWithIgnoringCase(path, kLongNetworkPrefix)) {
    return {};
  }
  if (path.starts_with(kLongPathPrefix)) {
    path.remove_prefix(kLongPathPrefix.size());
    // After the long prefix only a drive path is accepted.
    if (!StartsWithDrive(path)) {
      return {};
    }
  }
  std::filesystem::path mapped;
  if (StartsWithDrive(path)) {
    // The letter is dropped, so all drives share one root, which is created if missing.
    // "C:\Logs\\a.txt" becomes Logs/a.txt below it.
    mapped = SystemRoot();
    path.remove_prefix(3);
  } else if (!path.empty() && IsSeparator(path[0])) {
    mapped = "/";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("\\/", start);
    const std::string_view name =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Doubled and trailing separators give empty names, which are skipped.
    if (!name.empty()) {
      mapped /= std::string(name);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return mapped;
}

}  // namespace platform
