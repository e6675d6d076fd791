/*
 * Plays and records through a ring buffer shared with a host process that is reached over a Unix
 * socket. Control requests are a header and payload followed by a blocking wait for the reply;
 * opening a stream also brings back descriptors for the ring and its control block. From then on
 * audio moves without the socket. Positions in the control block are running byte counts, and
 * their remainder by the ring size gives the place in the ring. Write and Read work out a start
 * from both sides' positions, copy, and then publish the new client position.
 */
#include "platform/portcls/EndpointClient.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/ipc/DescriptorPassing.h"
#include "platform/ipc/UnixSocket.h"

namespace platform::portcls::endpoint {
namespace {

constexpr std::uint32_t kSilenceLeadMilliseconds = 20;
// How far ahead of the device a render client writes. The device reads whole
// periods from ahead of the position it reports, so a client that filled the
// whole ring would overwrite what the next period is about to take.
constexpr std::uint32_t kRenderAheadMilliseconds = 250;
// The order in which the host attaches the two descriptors to its open reply.
constexpr std::size_t kBufferDescriptor = 0;
constexpr std::size_t kControlDescriptor = 1;

// One request and its reply (and any descriptors that came with it).
NTSTATUS Exchange(int fd, Command command, std::span<const std::byte> payload, std::vector<std::byte>* reply,
                  std::vector<FileDescriptor>* descriptors = nullptr) {
  RequestHeader request{command, static_cast<std::uint32_t>(payload.size())};
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(&request, 1)), payload};
  // A host with no place left answers and closes before it reads the request:
  // its answer is read even when the request could not be sent.
  (void)platform::ipc::SendAllParts(fd, parts);
  ReplyHeader header;
  std::vector<FileDescriptor> received;
  if (!platform::ipc::ReceiveWithDescriptors(fd, std::as_writable_bytes(std::span(&header, 1)), received)) {
    return STATUS_DEVICE_NOT_READY;
  }
  // Checked before the vector is sized, so a bad length cannot cause a huge allocation.
  if (header.length > kMaxPayload) return STATUS_DEVICE_NOT_READY;
  std::vector<std::byte> bytes(header.length);
  if (!bytes.empty() && !platform::ipc::ReceiveExact(fd, bytes)) return STATUS_DEVICE_NOT_READY;
  // The payload is handed over even when the status is a failure; Property relies on that to
  // report what came back.
  if (reply) *reply = std::move(bytes);
  if (descriptors) *descriptors = std::move(received);
  return header.status;
}

FileDescriptor Connect() { return platform::ipc::ConnectUnixSocket(SocketPath()); }

// Atomic, so streams opened at the same time on different threads get different handles.
std::atomic<std::uint64_t> nextEventHandle{0x45500000};

}  // namespace

NTSTATUS ListEndpoints(std::vector<EndpointInfo>* endpoints) {
  FileDescriptor socket = Connect();
  if (!socket.IsValid()) return STATUS_DEVICE_NOT_READY;
  std::vector<std::byte> reply;
  NTSTATUS status = Exchange(socket.Get(), kList, {}, &reply);
  if (!NT_SUCCESS(status)) return status;
  // Cleared only after the host has answered, so a failed call leaves the caller's list as it was.
  endpoints->clear();
  // A tail shorter than one entry is ignored.
  for (std::size_t at = 0; at + sizeof(EndpointEntry) <= reply.size(); at += sizeof(EndpointEntry)) {
    EndpointEntry entry;
    std::memcpy(&entry, reply.data() + at, sizeof entry);
    endpoints->push_back({NarrowName(entry.name, kNameChars), entry.slot, entry.capture != 0, entry.maxChannels,
                          entry.minRate, entry.maxRate, entry.minBits, entry.maxBits});
  }
  return STATUS_SUCCESS;
}

NTSTATUS EndpointStream::Open(const OpenParameters& parameters, std::unique_ptr<EndpointStream>* stream) {
  // Built privately and handed over only when complete; any early return destroys it along with
  // its socket. The constructor is private, which rules out make_unique.
  std::unique_ptr<EndpointStream> opened(new EndpointStream);
  opened->socket_ = Connect();
  if (!opened->socket_.IsValid()) return STATUS_DEVICE_NOT_READY;
  OpenRequest request{};
  // A name of exactly kNameChars would leave no room for the terminating zero that the zeroed
  // request provides.
  if (parameters.name.size() >= kNameChars) return STATUS_OBJECT_NAME_INVALID;
  // Going through unsigned char keeps a byte such as 0xE9 at 0xE9; a signed char would widen to a
  // negative value.
  for (std::size_t i = 0; i < parameters.name.size(); ++i)
    request.name[i] = static_cast<unsigned char>(parameters.name[i]);
  request.slot = parameters.slot;
  request.rate = parameters.rate;
  request.channels = parameters.channels;
  request.requestedBytes = parameters.requestedBytes;
  request.eventHandle = nextEventHandle++;
  // The event exists under its handle before the request that names it is sent, so the host can
  // find it while handling the open.
  opened->event_ = platform::ipc::SharedEvent::Create(request.eventHandle, false, false);
  if (!opened->event_) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<std::byte> reply;
  std::vector<FileDescriptor> descriptors;
  NTSTATUS status = Exchange(opened->socket_.Get(), kOpen, std::as_bytes(std::span(&request, 1)), &reply, &descriptors);
  if (!NT_SUCCESS(status)) return status;
  if (reply.size() != sizeof(OpenReply) || descriptors.size() != 2) return STATUS_UNSUCCESSFUL;
  std::memcpy(&opened->format_, reply.data(), sizeof(OpenReply));
  opened->buffer_ =
      platform::ipc::SharedMapping::FromDescriptor(descriptors[kBufferDescriptor].Get(), opened->format_.bufferBytes);
  opened->control_ =
      platform::ipc::SharedMapping::FromDescriptor(descriptors[kControlDescriptor].Get(), kControlBlockBytes);
  // Zero channels would make the frame size zero, and the position arithmetic divides by it. With
  // 32 bits a sample is four bytes.
  if (!opened->buffer_.IsValid() || !opened->control_.IsValid() || opened->format_.channels == 0 ||
      opened->format_.bitsPerSample != 32) {
    return STATUS_UNSUCCESSFUL;
  }
  *stream = std::move(opened);
  return STATUS_SUCCESS;
}

EndpointStream::~EndpointStream() = default;

NTSTATUS EndpointStream::Call(Command command, std::span<const std::byte> payload, std::vector<std::byte>* reply) {
  return Exchange(socket_.Get(), command, payload, reply);
}

NTSTATUS EndpointStream::SetState(std::uint32_t state) {
  return Call(kSetState, std::as_bytes(std::span(&state, 1)), nullptr);
}

NTSTATUS EndpointStream::Property(std::uint32_t node, std::uint32_t id, std::uint32_t verb, void* value,
                                  std::uint32_t* bytes) {
  PropertyRequest request{node, id, verb, std::min<std::uint32_t>(*bytes, sizeof request.value), {}};
  std::memcpy(request.value, value, request.valueBytes);
  std::vector<std::byte> reply;
  NTSTATUS status = Call(kProperty, std::as_bytes(std::span(&request, 1)), &reply);
  // Limited by the size the caller passed in, so a longer reply cannot overrun `value`. Without a
  // reply, `bytes` ends up as 0.
  std::size_t got = std::min<std::size_t>(reply.size(), *bytes);
  if (got > 0) std::memcpy(value, reply.data(), got);
  *bytes = static_cast<std::uint32_t>(got);
  return status;
}

bool EndpointStream::WaitForPeriod(std::chrono::milliseconds timeout) {
  platform::ipc::FutexWaitable waitable = event_->Waitable();
  // The result is the index of the waitable that woke, and 0 is the only one there is.
  return platform::ipc::WaitForAnyFutex(std::span(&waitable, 1), std::chrono::steady_clock::now() + timeout) == 0;
}

std::uint64_t EndpointStream::SilenceLead() const {
  // At 48000 Hz with 8-byte frames, 20 ms is 960 frames or 7680 bytes. Dividing before multiplying
  // by the frame size keeps this a whole number of frames.
  std::uint64_t lead = std::uint64_t{format_.rate} * kSilenceLeadMilliseconds / 1000 * BytesPerFrame();
  return std::min<std::uint64_t>(lead, format_.bufferBytes / 2);
}

std::uint64_t EndpointStream::RenderStart() const {
  // A client that fell behind starts again past the silence the port writes
  // ahead of the device, on a whole frame.
  std::uint64_t start = std::max<std::uint64_t>(Control().clientPosition, Control().devicePosition + SilenceLead());
  // Rounds up: with 8-byte frames 7684 becomes 7688. The outer remainder leaves an aligned start
  // where it is.
  return start + (BytesPerFrame() - start % BytesPerFrame()) % BytesPerFrame();
}

std::size_t EndpointStream::Available() const {
  std::uint64_t device = Control().devicePosition;
  std::uint64_t client = Control().clientPosition;
  // A client position ahead of the device counts as nothing to read, where a plain subtraction
  // would wrap to a huge number.
  if (format_.capture)
    return static_cast<std::size_t>(std::min<std::uint64_t>(device - std::min(client, device), format_.bufferBytes));
  std::uint64_t start = RenderStart();
  std::uint64_t ahead = std::uint64_t{format_.rate} * BytesPerFrame() * kRenderAheadMilliseconds / 1000;
  // With a 65536-byte ring, 48000 Hz and 8-byte frames, 250 ms would be 96000 bytes, so half the
  // ring, 32768, applies. A client that has fallen behind starts 7680 bytes ahead and may write
  // 25088.
  std::uint64_t end = device + std::min<std::uint64_t>(ahead, format_.bufferBytes / 2);
  return static_cast<std::size_t>(end > start ? end - start : 0);
}

// Splits the copy where the ring ends: 1000 bytes at position 65000 of a 65536-byte ring go as 536
// and then 464 from the start. Callers limit `bytes` to what may be moved.
void EndpointStream::Copy(std::uint64_t position, std::uint8_t* data, std::size_t bytes, bool toBuffer) {
  while (bytes > 0) {
    std::size_t at = static_cast<std::size_t>(position % format_.bufferBytes);
    std::size_t chunk = std::min<std::size_t>(bytes, format_.bufferBytes - at);
    if (toBuffer) {
      std::memcpy(Buffer() + at, data, chunk);
    } else {
      std::memcpy(data, Buffer() + at, chunk);
    }
    position += chunk;
    data += chunk;
    bytes -= chunk;
  }
}

std::size_t EndpointStream::Write(const std::uint8_t* data, std::size_t bytes) {
  std::uint64_t start = RenderStart();
  std::size_t room = Available();
  // Only whole frames move, so the channels stay in step: with 8-byte frames, 1003 bytes become
  // 1000. The return value tells the caller what is left.
  bytes -= bytes % BytesPerFrame();
  std::size_t moved = std::min(bytes, room - room % BytesPerFrame());
  // The cast is harmless because copying towards the ring only reads from `data`.
  Copy(start, const_cast<std::uint8_t*>(data), moved, true);
  // Set after the copy, so the position does not cover bytes that are not yet in the ring.
  Control().clientPosition = start + moved;
  return moved;
}

std::size_t EndpointStream::Read(std::uint8_t* data, std::size_t bytes) {
  // Read once, so that the overrun check and the byte count use the same device position even
  // while the device moves on.
  std::uint64_t device = Control().devicePosition;
  std::uint64_t client = Control().clientPosition;
  // An overrun lost what the device wrote over: go on from the oldest data still there.
  if (device > client + format_.bufferBytes) client = device - format_.bufferBytes;
  // With a 65536-byte ring, a client at 0 and the device at 70000, reading resumes at 4464 with
  // 65536 bytes to fetch.
  std::size_t moved = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, device - std::min(client, device)));
  moved -= moved % BytesPerFrame();
  Copy(client, data, moved, false);
  // Moved on after the copy, and from the adjusted position, so an overrun is skipped once and not
  // met again on the next read.
  Control().clientPosition = client + moved;
  return moved;
}

}  // namespace platform::portcls::endpoint
