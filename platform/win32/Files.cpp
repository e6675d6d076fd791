/*
 * Opens kernel-host devices as handles and sends them control requests. CreateFileW turns the path
 * into a device name, connects, and stores the connection in a DeviceFileObject behind a new
 * handle; DeviceIoControl finds that object again and passes the request through its connection.
 * Kernel statuses become Win32 last errors on the way out.
 */
#include "platform/win32/Files.h"

#include "platform/ipc/DeviceConnection.h"
#include "platform/base/NtStatus.h"
#include "platform/ipc/ObjectNames.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/WideString.h"

namespace platform::win32 {
namespace {

class DeviceFileObject : public KernelObject {
 public:
  explicit DeviceFileObject(std::unique_ptr<ipc::DeviceConnection> connection) : connection_(std::move(connection)) {}
  ipc::DeviceConnection& Connection() { return *connection_; }

 private:
  std::unique_ptr<ipc::DeviceConnection> connection_;  // closes (cleanup, close) when destroyed
};

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

// The unnamed parameters, access, sharing and flags among them, have no effect.
HANDLE CreateFileW(const WCHAR* path, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
  std::optional<std::string> device =
      path ? platform::ipc::DeviceNameFromWin32Path(WideToUtf8(path)) : std::nullopt;
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  NTSTATUS status = STATUS_SUCCESS;
  auto connection = platform::ipc::DeviceConnection::Open(*device, status);
  if (!connection) {
    SetLastError(Win32ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  // The connection is moved into the object, so this lambda can build it just once.
  HANDLE handle = InsertHandle([&](HANDLE) { return std::make_shared<DeviceFileObject>(std::move(connection)); });
  // Callers test for INVALID_HANDLE_VALUE, so a null handle is converted.
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* input, DWORD inputSize, void* output,
                     DWORD outputSize, DWORD* bytesReturned, OVERLAPPED*) {
  auto file = ReferenceHandleAs<DeviceFileObject>(device);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto result = file->Connection().DeviceControl(ioControlCode, input, inputSize, output, outputSize);
  // Written before the status is checked, so a failed request reports its count too.
  if (bytesReturned) {
    *bytesReturned = static_cast<DWORD>(result.information);
  }
  // Warning statuses fail this test as errors do; success and informational ones pass.
  if (!NT_SUCCESS(result.status)) {
    SetLastError(Win32ErrorFromStatus(result.status));
    return FALSE;
  }
  return TRUE;
}
