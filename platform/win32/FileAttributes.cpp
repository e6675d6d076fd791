/*
 * Answers whether a Windows path exists and what it is, by mapping it to a Linux path and asking
 * the file system for its status. Neither function opens the file; failures leave a Win32 code as
 * the last error.
 */
#include "platform/win32/FileAttributes.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/root/WindowsPath.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WideString.h"

DWORD GetFileAttributesW(PCWSTR path) {
  const std::filesystem::path file =
      path ? platform::MapWindowsPath(platform::win32::WideToUtf8(path)) : std::filesystem::path();
  if (file.empty()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) {
    SetLastError(error ? Win32ErrorFromErrno(error.value()) : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (std::filesystem::is_directory(status)) {
    return FILE_ATTRIBUTE_DIRECTORY;
  }
  // Only the owner's write bit counts: mode 0444 gives 0x21, mode 0644 gives 0x20.
  return (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none
             ? FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE
             : FILE_ATTRIBUTE_ARCHIVE;
}

HFILE OpenFile(const char* fileName, OFSTRUCT* record, UINT style) {
  // Accepts a null record, since the argument check below also fails through it.
  auto fail = [record](DWORD error) {
    if (record) record->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return HFILE_ERROR;
  };
  if (!fileName || !record || style != OF_EXIST) return fail(ERROR_INVALID_PARAMETER);
  *record = OFSTRUCT{};
  // The record is 136 bytes, which fits the one-byte field.
  record->cBytes = sizeof(OFSTRUCT);
  const std::filesystem::path file = platform::MapWindowsPath(fileName);
  if (file.empty()) return fail(ERROR_BAD_PATHNAME);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) return fail(ERROR_FILE_NOT_FOUND);
  if (error) return fail(Win32ErrorFromErrno(error.value()));
  if (std::filesystem::is_directory(status)) return fail(ERROR_ACCESS_DENIED);
  // At most 127 characters are copied into the zeroed record, so the last byte remains the
  // terminator.
  std::strncpy(record->szPathName, fileName, OFS_MAXPATHNAME - 1);
  // A plain success value, with no open file behind it.
  return 1;
}
