#include "platform/shell/Shell.h"

#include <cctype>
#include <string>
#include <system_error>

#include "platform/root/SystemRoot.h"
#include "platform/win32/WideString.h"

namespace {

constexpr std::size_t kMaxPath = 260;

std::filesystem::path SpecialFolder(int csidl) {
  switch (csidl) {
    case CSIDL_PROGRAM_FILES: return platform::SystemRoot() / "Program Files";
    case CSIDL_LOCAL_APPDATA: return platform::SystemRoot() / "Users" / "User" / "AppData" / "Local";
    default: return {};
  }
}

}  // namespace

BOOL SHGetSpecialFolderPathW(HWND, WCHAR* path, int csidl, BOOL create) {
  const std::filesystem::path folder = SpecialFolder(csidl);
  if (folder.empty() || !path) {
    return FALSE;
  }
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return FALSE;
    }
  }
  const std::u16string wide = platform::win32::Utf8ToWide(folder.string());
  if (wide.size() + 1 > kMaxPath) {
    return FALSE;
  }
  wide.copy(path, wide.size());
  path[wide.size()] = 0;
  return TRUE;
}

namespace platform::shell {

std::filesystem::path MapWindowsPath(std::string_view path) {
  std::filesystem::path mapped;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    mapped = SystemRoot();
    path.remove_prefix(3);
  } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    mapped = "/";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("\\/", start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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

}  // namespace platform::shell
