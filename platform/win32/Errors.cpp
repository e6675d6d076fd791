/*
 * Keeps one last-error value per thread and translates kernel statuses and errno values into Win32
 * errors. Both translations search a constant table from the top and fall back to a fixed code;
 * neither sets the last error, so callers pass the result to SetLastError themselves.
 */
#include "platform/win32/Errors.h"

#include <cerrno>

#include "platform/base/NtStatus.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;

struct StatusMapping {
  NTSTATUS status;
  DWORD error;
};

// Several statuses may share an error: STATUS_DEVICE_NOT_READY and STATUS_DEVICE_OFF_LINE both
// become 21, so the status can't be recovered from the error.
constexpr StatusMapping kStatusMappings[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_NO_SUCH_DEVICE, ERROR_NO_SUCH_DEVICE},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
    {STATUS_DEVICE_OFF_LINE, ERROR_NOT_READY},
    {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
    {STATUS_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
};

struct ErrnoMapping {
  int error;
  DWORD win32;
};

// A missing file (ENOENT) becomes ERROR_PATH_NOT_FOUND, 3, whereas the status table turns a
// missing object name into ERROR_FILE_NOT_FOUND, 2.
constexpr ErrnoMapping kErrnoMappings[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_DIRECTORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
};
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

DWORD Win32ErrorFromStatus(NTSTATUS status) {
  for (const auto& mapping : kStatusMappings) {
    if (mapping.status == status) {
      return mapping.error;
    }
  }
  // A status absent from the table ends here, distinct from the fallback for errno.
  return ERROR_MR_MID_NOT_FOUND;
}

DWORD Win32ErrorFromErrno(int error) {
  for (const auto& mapping : kErrnoMappings) {
    if (mapping.error == error) {
      return mapping.win32;
    }
  }
  // STATUS_UNSUCCESSFUL also becomes this code, so 31 alone doesn't tell which table it came from.
  return ERROR_GEN_FAILURE;
}
