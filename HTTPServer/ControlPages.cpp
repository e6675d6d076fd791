/*
 * Locates the folder of the control pages and copies the shipped pages into it, reporting failure
 * by return value instead of exceptions.
 */
#include "HTTPServer/ControlPages.h"

#include <system_error>

#include "platform/shell/Shell.h"
#include "platform/win32/WideString.h"

std::filesystem::path ControlPagesFolder() {
  std::string programFiles = "C:\\Program Files";
  WCHAR folder[260] = {};
  if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE)) {
    programFiles = platform::win32::WideToUtf8(folder);
  }
  return platform::shell::MapWindowsPath(programFiles + "\\Quvo\\Tessaro\\www");
}

bool InstallControlPages(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::error_code error;
  if (!std::filesystem::is_directory(source, error)) {
    return true;
  }
  std::filesystem::create_directories(destination, error);
  // This call sets `error` anew, hiding the result of create_directories; a destination that could
  // not be created makes the copy fail as well.
  std::filesystem::copy(source, destination,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        error);
  return !error;
}
