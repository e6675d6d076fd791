#pragma once
// A user process's end of a device socket: one open file of a device. Requests
// on one connection go one at a time; a thread that sends while another waits
// for its reply waits its turn.

#include "platform/base/WindowsTypes.h"
#include "platform/ipc/UnixSocket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform::ipc {

class DeviceConnection {
 public:
  // Connects to device `deviceName` of the kernel host and sends create.
  // Null with `status` STATUS_OBJECT_NAME_NOT_FOUND when no such device is
  // listening, or the status the device refused the create with.
  static std::unique_ptr<DeviceConnection> Open(std::string_view deviceName, NTSTATUS& status);

  // Closes (cleanup and close) when still open.
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  struct Result {
    NTSTATUS status;
    std::uint64_t information;  // bytes returned
  };

  // Sends a device-control request naming the caller's buffers by address.
  // Output data the device sends back is copied into `output` without
  // trusting the address (a bad one gives STATUS_INVALID_USER_BUFFER). A lost
  // connection gives STATUS_NO_SUCH_DEVICE.
  Result DeviceControl(std::uint32_t ioControlCode, const void* input, std::uint32_t inputLength, void* output,
                       std::uint32_t outputLength);

  // Sends cleanup and close, then disconnects; later requests fail.
  void Close();

 private:
  explicit DeviceConnection(FileDescriptor socket) : socket_(std::move(socket)) {}
  Result Exchange(std::uint32_t kind, std::uint32_t ioControlCode, const void* input, std::uint32_t inputLength,
                  void* output, std::uint32_t outputLength);

  std::mutex mutex_;
  FileDescriptor socket_;
};

}  // namespace platform::ipc
