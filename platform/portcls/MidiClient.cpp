/*
 * Turns each client call into a framed request on the endpoint socket and reads the framed answer
 * through a buffered receiver. Listing uses a connection of its own that ends with the call, while
 * an opened port keeps its socket and receiver together for its whole life. Receive sends nothing:
 * it takes the replies the host pushes for a capture pin.
 */
#include "platform/portcls/MidiClient.h"

#include <poll.h>

#include <cstring>

#include "platform/ipc/DescriptorPassing.h"
#include "platform/ipc/UnixSocket.h"

namespace platform::portcls::endpoint {
namespace {

// Replies are read ahead: a run of input bytes usually comes with its header
// in one read, and runs that came together need no read at all.
NTSTATUS ReceiveReply(platform::ipc::BufferedReceiver& receiver, std::vector<std::byte>* payload) {
  ReplyHeader header;
  if (!receiver.ReceiveExact(std::as_writable_bytes(std::span(&header, 1)))) return STATUS_DEVICE_NOT_READY;
  // Checked before the allocation, so a bad length cannot ask for more than 65536 + 8 bytes.
  if (header.length > kMaxPayload + sizeof(MidiChunk)) return STATUS_DEVICE_NOT_READY;
  std::vector<std::byte> bytes(header.length);
  if (!bytes.empty() && !receiver.ReceiveExact(bytes)) return STATUS_DEVICE_NOT_READY;
  // The payload is read even when the caller does not want it, so that the next read starts at a
  // header.
  if (payload) *payload = std::move(bytes);
  return header.status;
}

NTSTATUS Exchange(int fd, platform::ipc::BufferedReceiver& receiver, Command command,
                  std::span<const std::byte> payload, std::vector<std::byte>* reply) {
  // The cast loses nothing: callers send no payload, one fixed record, or at most kMaxPayload
  // bytes.
  RequestHeader request{command, static_cast<std::uint32_t>(payload.size())};
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(&request, 1)), payload};
  // A host with no place left answers and closes before it reads the request:
  // its answer is read even when the request could not be sent.
  (void)platform::ipc::SendAllParts(fd, parts);
  return ReceiveReply(receiver, reply);
}

}  // namespace

NTSTATUS ListMidiPorts(std::vector<MidiPortInfo>* ports) {
  FileDescriptor socket = platform::ipc::ConnectUnixSocket(SocketPath());
  if (!socket.IsValid()) return STATUS_DEVICE_NOT_READY;
  std::vector<std::byte> reply;
  platform::ipc::BufferedReceiver receiver(socket.Get());
  NTSTATUS status = Exchange(socket.Get(), receiver, kMidiList, {}, &reply);
  if (!NT_SUCCESS(status)) return status;
  // Cleared only now, so a failed call leaves the caller's list as it was.
  ports->clear();
  // Takes whole records only: 272 bytes give two entries, and so would 300.
  for (std::size_t at = 0; at + sizeof(MidiEntry) <= reply.size(); at += sizeof(MidiEntry)) {
    MidiEntry entry;
    std::memcpy(&entry, reply.data() + at, sizeof entry);
    ports->push_back({NarrowName(entry.name, kNameChars), entry.slot, entry.capture != 0});
  }
  return STATUS_SUCCESS;
}

NTSTATUS MidiConnection::Open(const std::string& name, std::uint32_t slot,
                              std::unique_ptr<MidiConnection>* connection) {
  std::unique_ptr<MidiConnection> opened(new MidiConnection);
  opened->socket_ = platform::ipc::ConnectUnixSocket(SocketPath());
  if (!opened->socket_.IsValid()) return STATUS_DEVICE_NOT_READY;
  // Kept with the connection, since input bytes may already have been read ahead along with the
  // open reply.
  opened->receiver_.emplace(opened->socket_.Get());
  MidiOpenRequest request{};
  // At most 63 characters, so the zeroed array keeps its terminator.
  if (name.size() >= kNameChars) return STATUS_OBJECT_NAME_INVALID;
  // Through unsigned char, or a byte such as 0xE9 could widen to 0xFFE9 instead of 0x00E9.
  for (std::size_t i = 0; i < name.size(); ++i) request.name[i] = static_cast<unsigned char>(name[i]);
  request.slot = slot;
  NTSTATUS status =
      Exchange(opened->socket_.Get(), *opened->receiver_, kMidiOpen, std::as_bytes(std::span(&request, 1)), nullptr);
  if (!NT_SUCCESS(status)) return status;
  *connection = std::move(opened);
  return STATUS_SUCCESS;
}

NTSTATUS MidiConnection::Receive(std::chrono::milliseconds timeout, MidiBytes* received) {
  // poll sees only what is still in the socket; with bytes already read ahead it could time out
  // although a run is waiting.
  if (!receiver_->HasBuffered()) {
    pollfd fds{socket_.Get(), POLLIN, 0};
    int ready = poll(&fds, 1, static_cast<int>(timeout.count()));
    // NT_SUCCESS holds for STATUS_TIMEOUT, so callers must compare for it before they use the
    // result.
    if (ready == 0) return STATUS_TIMEOUT;
    if (ready < 0) return STATUS_DEVICE_NOT_READY;
  }
  std::vector<std::byte> payload;
  NTSTATUS status = ReceiveReply(*receiver_, &payload);
  if (!NT_SUCCESS(status)) return status;
  if (payload.size() < sizeof(MidiChunk)) return STATUS_DEVICE_NOT_READY;
  MidiChunk chunk;
  std::memcpy(&chunk, payload.data(), sizeof chunk);
  received->time = chunk.time;
  auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data()) + sizeof chunk;
  // What follows the 8-byte header: a payload of 20 bytes carries 12 of MIDI.
  received->bytes.assign(bytes, bytes + (payload.size() - sizeof chunk));
  return STATUS_SUCCESS;
}

NTSTATUS MidiConnection::Write(const std::vector<std::uint8_t>& bytes) {
  // One request carries one payload, so the caller must split longer runs.
  if (bytes.size() > kMaxPayload) return STATUS_INVALID_PARAMETER;
  return Exchange(socket_.Get(), *receiver_, kMidiWrite, std::as_bytes(std::span(bytes)), nullptr);
}

}  // namespace platform::portcls::endpoint
