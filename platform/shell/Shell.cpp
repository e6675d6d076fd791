/*
 * Answers special folder queries and creates folders, with Windows paths mapped into the system
 * root. Both folder queries start from the same Windows name, but SHGetSpecialFolderPathW hands
 * out the mapped host path and SHGetFolderPathW the Windows form. Creation goes through
 * CreateFolders, whose Win32 code each caller turns into its own kind of result.
 */
#include "platform/shell/Shell.h"

#include <string>
#include <system_error>

#include "platform/root/SystemRoot.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);

// Puts the low 16 bits of the code under 0x8007: ERROR_INSUFFICIENT_BUFFER, 122, becomes
// 0x8007007A.
HRESULT HResultFromWin32(DWORD error) {
  return error == ERROR_SUCCESS ? 0 : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

// Each special folder by its Windows name; the root holds it as MapWindowsPath says.
std::string WindowsFolder(int csidl) {
  switch (csidl) {
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86: return "C:\\Program Files";
    case CSIDL_LOCAL_APPDATA: return "C:\\Users\\User\\AppData\\Local";
    default: return {};
  }
}

bool CopyOut(const std::string& text, WCHAR* path) {
  const std::u16string wide = platform::win32::Utf8ToWide(text);
  // The terminating zero counts too: 259 units fit, 260 are refused before anything is written.
  if (wide.size() + 1 > kMaxPath) {
    return false;
  }
  wide.copy(path, wide.size());
  path[wide.size()] = 0;
  return true;
}

DWORD CreateFolders(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that already exists is no error here, so asking for creation twice succeeds.
  std::filesystem::create_directories(folder, error);
  return error ? Win32ErrorFromErrno(error.value()) : ERROR_SUCCESS;
}

}  // namespace

BOOL SHGetSpecialFolderPathW(HWND, WCHAR* path, int csidl, BOOL create) {
  const std::string windowsFolder = WindowsFolder(csidl);
  if (windowsFolder.empty() || !path) {
    return FALSE;
  }
  const std::filesystem::path folder = platform::MapWindowsPath(windowsFolder);
  if (create && CreateFolders(folder) != ERROR_SUCCESS) {
    return FALSE;
  }
  return CopyOut(folder.string(), path);
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, WCHAR* path) {
  const std::string windowsFolder = WindowsFolder(csidl & ~CSIDL_FLAG_CREATE);
  if (windowsFolder.empty() || !path) {
    return kInvalidArgument;
  }
  if (csidl & CSIDL_FLAG_CREATE) {
    if (const DWORD error = CreateFolders(platform::MapWindowsPath(windowsFolder)); error != ERROR_SUCCESS) {
      return HResultFromWin32(error);
    }
  }
  return CopyOut(windowsFolder, path) ? 0 : HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
}

int SHCreateDirectoryExW(HWND, PCWSTR path, const SECURITY_ATTRIBUTES*) {
  const std::filesystem::path folder =
      path ? platform::MapWindowsPath(platform::win32::WideToUtf8(path)) : std::filesystem::path();
  // An empty path stands for a null argument or one that could not be mapped.
  if (folder.empty() || folder.is_relative()) {
    return ERROR_BAD_PATHNAME;
  }
  std::error_code error;
  // A missing folder matches neither test below and gets created; when the status can't be read,
  // the creation decides the answer.
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (std::filesystem::is_directory(status)) {
    return ERROR_ALREADY_EXISTS;
  }
  if (std::filesystem::exists(status)) {
    return ERROR_FILE_EXISTS;
  }
  return static_cast<int>(CreateFolders(folder));
}
