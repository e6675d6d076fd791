/*
 * Acts as the client of a device host, turning open, control and close into request and reply
 * exchanges over a Unix socket. Open connects, checks which user the host runs as, grants it
 * memory access and only then sends create. Every request goes through Exchange, which holds the
 * mutex from sending to the last reply byte, so replies cannot be mixed up between threads. A
 * broken or malformed reply resets the socket, and later requests then fail at once.
 */
#include "platform/ipc/DeviceConnection.h"

#include "platform/base/NtStatus.h"
#include "platform/ipc/CallerMemory.h"
#include "platform/ipc/DeviceProtocol.h"
#include "platform/ipc/ObjectNames.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace platform::ipc {

std::unique_ptr<DeviceConnection> DeviceConnection::Open(std::string_view deviceName, NTSTATUS& status) {
  FileDescriptor socket = ConnectUnixSocket(DeviceSocketPath(deviceName));
  if (!socket.IsValid()) {
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  // Only the process that listens on the device's socket may reach our memory.
  PeerCredentials host;
  if (!ReadPeerCredentials(socket.Get(), host) || (host.uid != getuid() && host.uid != 0)) {
    status = STATUS_ACCESS_DENIED;
    return nullptr;
  }
  // Granted before create goes out, so the host already has access when it handles the first
  // request.
  AllowDeviceHostAccess(host.pid);
  std::unique_ptr<DeviceConnection> connection(new DeviceConnection(std::move(socket)));
  status = connection->Exchange(static_cast<std::uint32_t>(RequestKind::kCreate), 0, nullptr, 0, nullptr, 0).status;
  if (!NT_SUCCESS(status)) {
    // With the socket gone, the destructor's Close sends no cleanup or close for a file that never
    // opened.
    connection->socket_.Reset();
    return nullptr;
  }
  return connection;
}

DeviceConnection::~DeviceConnection() { Close(); }

DeviceConnection::Result DeviceConnection::DeviceControl(std::uint32_t ioControlCode, const void* input,
                                                         std::uint32_t inputLength, void* output,
                                                         std::uint32_t outputLength) {
  return Exchange(static_cast<std::uint32_t>(RequestKind::kDeviceControl), ioControlCode, input, inputLength, output,
                  outputLength);
}

// The results are ignored, as the socket is dropped either way. The lock is taken only after both
// exchanges because Exchange locks the same mutex. A second call finds no socket and sends
// nothing.
void DeviceConnection::Close() {
  Exchange(static_cast<std::uint32_t>(RequestKind::kCleanup), 0, nullptr, 0, nullptr, 0);
  Exchange(static_cast<std::uint32_t>(RequestKind::kClose), 0, nullptr, 0, nullptr, 0);
  std::lock_guard lock(mutex_);
  socket_.Reset();
}

DeviceConnection::Result DeviceConnection::Exchange(std::uint32_t kind, std::uint32_t ioControlCode, const void* input,
                                                    std::uint32_t inputLength, void* output,
                                                    std::uint32_t outputLength) {
  std::lock_guard lock(mutex_);
  if (!socket_.IsValid()) {
    return {STATUS_NO_SUCH_DEVICE, 0};
  }
  // A short input travels inside the request. A longer one is named by address and length alone,
  // and recordBytes stays empty.
  const bool inlineRecord = input && inputLength > 0 && inputLength <= kMaxInlineRecord;
  std::array<std::byte, kMaxInlineRecord> record;
  std::span<std::byte> recordBytes(record.data(), inlineRecord ? inputLength : 0);
  if (inlineRecord) {
    // A record passed directly may be written back, so it has to be writable
    // before the device acts on it, as a kernel probes it; others need only be read.
    const bool direct = (ioControlCode & 3) == kMethodNeither;
    // This one copy is both what is sent and what the returned record is compared with, so a
    // change made by another thread meanwhile does not alter the comparison.
    if (!CaptureOwnArea(input, recordBytes, direct)) {
      return {STATUS_ACCESS_VIOLATION, 0};
    }
  }
  RequestHeader request{kRequestMagic,
                        kind,
                        ioControlCode,
                        inputLength,
                        outputLength,
                        static_cast<std::uint32_t>(recordBytes.size()),
                        reinterpret_cast<std::uintptr_t>(input),
                        reinterpret_cast<std::uintptr_t>(output)};
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(&request, 1)), recordBytes};
  BufferedReceiver receiver(socket_.Get());
  ReplyHeader reply{};
  // A host with no place left answers and closes before it reads the request:
  // its answer is read even when the request could not be sent.
  const bool sent = SendAllParts(socket_.Get(), parts);
  // The lengths are checked before they size a buffer. Output may not exceed what the caller
  // offered, and a record must be absent or as long as the one sent: after 16 bytes, 0 or 16 is
  // accepted and 8 drops the connection.
  if (!receiver.ReceiveExact(std::as_writable_bytes(std::span(&reply, 1))) || reply.magic != kReplyMagic ||
      reply.outputLength > outputLength || (reply.recordLength != 0 && reply.recordLength != recordBytes.size())) {
    socket_.Reset();
    return {STATUS_NO_SUCH_DEVICE, 0};
  }
  // A failure status explains the refusal and is passed on; success for a request that was not
  // fully sent cannot be believed, so it becomes STATUS_NO_SUCH_DEVICE.
  if (!sent) {
    socket_.Reset();
    return {NT_SUCCESS(reply.status) ? STATUS_NO_SUCH_DEVICE : reply.status, 0};
  }
  std::array<std::byte, kMaxInlineRecord> returned;
  const std::span<std::byte> returnedBytes(returned.data(), reply.recordLength);
  std::vector<std::byte> data(reply.outputLength);
  // The whole reply is read before the caller's memory is touched, so a failed write below leaves
  // the connection usable for the next request.
  if (!receiver.ReceiveExact(returnedBytes) || !receiver.ReceiveExact(data)) {
    socket_.Reset();
    return {STATUS_NO_SUCH_DEVICE, 0};
  }
  // Most records come back as they went: only a changed one is written back.
  if (!returnedBytes.empty() && !std::equal(returnedBytes.begin(), returnedBytes.end(), recordBytes.begin()) &&
      !OwnMemory().Write(reinterpret_cast<std::uintptr_t>(input), returnedBytes)) {
    return {STATUS_INVALID_USER_BUFFER, 0};
  }
  // Output is written after the record, so where the two areas overlap the output bytes remain.
  if (!data.empty() && !OwnMemory().Write(reinterpret_cast<std::uintptr_t>(output), data)) {
    return {STATUS_INVALID_USER_BUFFER, 0};
  }
  return {reply.status, reply.information};
}

}  // namespace platform::ipc
