#include "kernelhost/EndpointServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernelhost/KernelHost.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/PriorityInheritingMutex.h"
#include "platform/ipc/DescriptorPassing.h"
#include "platform/ipc/SharedEvent.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/kernel/ServiceQueue.h"
#include "platform/portcls/MidiPin.h"
#include "platform/portcls/WaveRTPin.h"

namespace kernelhost {
namespace {

namespace endpoint = platform::portcls::endpoint;
using platform::portcls::MidiPin;
using platform::portcls::WaveRTPin;

constexpr std::size_t kMaxEndpointConnections = 64;
// A monitor that does not read its socket loses its oldest bytes beyond this.
constexpr std::size_t kMaxQueuedMidiBytes = 1 << 20;

// A reply as it goes on the socket: its header, then its payload.
std::vector<std::byte> Framed(NTSTATUS status, std::span<const std::byte> payload) {
  endpoint::ReplyHeader header{status, static_cast<std::uint32_t>(payload.size())};
  std::vector<std::byte> bytes(sizeof header + payload.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  if (!payload.empty()) std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
  return bytes;
}

// What goes before a run of MIDI bytes on the socket.
struct MidiRunHeader {
  endpoint::ReplyHeader reply;
  endpoint::MidiChunk chunk;
};
static_assert(sizeof(MidiRunHeader) == sizeof(endpoint::ReplyHeader) + sizeof(endpoint::MidiChunk));

MidiRunHeader HeaderOfRun(std::int64_t time, std::size_t count) {
  return {{STATUS_SUCCESS, static_cast<std::uint32_t>(sizeof(endpoint::MidiChunk) + count)}, {time}};
}

std::vector<std::byte> FramedMidi(std::int64_t time, std::span<const std::byte> bytes) {
  const MidiRunHeader header = HeaderOfRun(time, bytes.size());
  std::vector<std::byte> framed(sizeof header + bytes.size());
  std::memcpy(framed.data(), &header, sizeof header);
  if (!bytes.empty()) std::memcpy(framed.data() + sizeof header, bytes.data(), bytes.size());
  return framed;
}

// What a MIDI capture pin read, on its way to the connection's program. A read
// goes onto the socket at once when nothing waits before it, the connection's
// thread is not sending, and the socket takes it without waiting: handing it
// to that thread would cost the program a wake-up. Otherwise it waits for
// that thread.
struct MidiInbox {
  explicit MidiInbox(int socket) : socket(socket) {}

  const int socket;
  // Shared by the bus's interrupt thread and the connection's.
  platform::PriorityInheritingMutex lock;
  // The connection's thread is sending on the socket; it made the inbox, sending.
  bool threadSending = true;
  std::deque<std::pair<std::int64_t, std::vector<std::byte>>> chunks;
  std::size_t bytes = 0;
  std::vector<std::byte> unsent;  // the rest of a read the socket took only in part
  bool closed = false;
  platform::FileDescriptor wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void Push(const UCHAR* data, ULONG count, std::int64_t time) {
    {
      std::lock_guard guard(lock);
      auto* begin = reinterpret_cast<const std::byte*>(data);
      if (count == 0) {
        closed = true;
      } else if (!threadSending && chunks.empty() && unsent.empty()) {
        // Never waits and allocates nothing: the pin may be read on the bus's
        // interrupt thread.
        MidiRunHeader header = HeaderOfRun(time, count);
        iovec parts[] = {{&header, sizeof header}, {const_cast<UCHAR*>(data), count}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t sent = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(sizeof header + count)) return;
        const auto framed = FramedMidi(time, std::span(begin, count));
        unsent.assign(framed.begin() + std::max<ssize_t>(sent, 0), framed.end());
      } else {
        chunks.emplace_back(time, std::vector<std::byte>(begin, begin + count));
        bytes += count;
        while (bytes > kMaxQueuedMidiBytes) {
          bytes -= chunks.front().second.size();
          chunks.pop_front();
        }
      }
    }
    std::uint64_t one = 1;
    (void)!write(wake.Get(), &one, sizeof one);
  }
};

// One connection's pin and the caller's event it signals.
struct Session {
  platform::ipc::PeerCredentials peer;
  std::unique_ptr<platform::ipc::SharedEvent> event;
  std::unique_ptr<WaveRTPin> pin;
  std::unique_ptr<MidiInbox> inbox;  // before the MIDI pin: the pin's receiver uses it
  std::unique_ptr<MidiPin> midi;
};

bool Reply(int fd, NTSTATUS status, std::span<const std::byte> payload = {}, std::span<const int> descriptors = {}) {
  return platform::ipc::SendWithDescriptors(fd, Framed(status, payload), descriptors);
}

// While it lasts the connection's thread sends on the socket, and reads of its
// MIDI pin wait for it instead of going there at once.
class ThreadSending {
 public:
  explicit ThreadSending(const std::unique_ptr<MidiInbox>& inbox) : inbox_(inbox) { Mark(true); }
  ~ThreadSending() { Mark(false); }
  ThreadSending(const ThreadSending&) = delete;
  ThreadSending& operator=(const ThreadSending&) = delete;

 private:
  void Mark(bool sending) {
    if (!inbox_) return;
    std::lock_guard guard(inbox_->lock);
    inbox_->threadSending = sending;
  }
  const std::unique_ptr<MidiInbox>& inbox_;  // the session's, which a request may create
};

template <typename Record>
std::span<const std::byte> BytesOf(const Record& record) {
  return std::as_bytes(std::span(&record, 1));
}

bool List(int fd, KernelHost& host) {
  std::vector<endpoint::EndpointEntry> entries;
  for (const auto& [slot, endpointDescription] :
       InSlotOrder(platform::portcls::WaveRTEndpoints(), host.RunningSlots())) {
    endpoint::EndpointEntry entry{};
    std::size_t length = std::min(endpointDescription.name.size(), endpoint::kNameChars - 1);
    std::memcpy(entry.name, endpointDescription.name.data(), length * sizeof(char16_t));
    entry.slot = static_cast<std::uint32_t>(slot);
    entry.capture = endpointDescription.capture;
    entry.maxChannels = endpointDescription.maxChannels;
    entry.minRate = endpointDescription.minRate;
    entry.maxRate = endpointDescription.maxRate;
    entry.minBits = endpointDescription.minBits;
    entry.maxBits = endpointDescription.maxBits;
    entries.push_back(entry);
  }
  return Reply(fd, STATUS_SUCCESS, std::as_bytes(std::span(entries)));
}

// The adapter number of the interface a program names by its slot; slot 0
// names the lowest slot whose interface has `name` among `listed`, else the
// driver's own choice (which then says there is no such name). None when no
// running interface is in the slot.
template <typename Listed>
std::optional<ULONG> AdapterNamed(KernelHost& host, std::uint32_t slot, const std::u16string& name,
                                  const std::vector<Listed>& listed) {
  if (slot == 0) {
    for (const auto& [listedSlot, entry] : InSlotOrder(listed, host.RunningSlots())) {
      if (listedSlot != 0 && entry.name == name) return entry.interfaceNumber;
    }
    return 0;
  }
  const ULONG adapter = host.AdapterInSlot(static_cast<int>(slot));
  return adapter ? std::optional<ULONG>(adapter) : std::nullopt;
}

bool Open(int fd, Session& session, KernelHost& host, const std::vector<std::byte>& payload) {
  endpoint::OpenRequest request;
  if (session.pin || payload.size() != sizeof request) return Reply(fd, STATUS_INVALID_PARAMETER);
  std::memcpy(&request, payload.data(), sizeof request);
  const char16_t* end = std::find(std::begin(request.name), std::end(request.name), u'\0');
  if (end == request.name + endpoint::kNameChars) return Reply(fd, STATUS_OBJECT_NAME_INVALID);
  // Only the caller's own event can be named: it is found among the files of its pid.
  session.event = platform::ipc::SharedEvent::Open(session.peer.pid, request.eventHandle);
  if (!session.event) return Reply(fd, STATUS_INVALID_HANDLE);
  std::u16string name(request.name, static_cast<std::size_t>(end - request.name));
  const std::optional<ULONG> adapter = AdapterNamed(host, request.slot, name, platform::portcls::WaveRTEndpoints());
  if (!adapter) return Reply(fd, STATUS_NO_SUCH_DEVICE);
  platform::portcls::PinRequest pinRequest{std::move(name), *adapter, request.rate, request.channels,
                                           request.requestedBytes};
  auto* event = session.event.get();
  NTSTATUS status = WaveRTPin::Open(
      pinRequest, [event] { event->Set(); }, &session.pin);
  if (!NT_SUCCESS(status)) return Reply(fd, status);
  const WAVEFORMATEX& format = session.pin->Format();
  endpoint::OpenReply reply{format.nSamplesPerSec,
                            format.nChannels,
                            format.wBitsPerSample,
                            session.pin->BufferBytes(),
                            session.pin->IsCapture() ? 1u : 0u,
                            0};
  const int descriptors[] = {session.pin->BufferDescriptor(), session.pin->ControlDescriptor()};
  return Reply(fd, STATUS_SUCCESS, BytesOf(reply), descriptors);
}

bool SetState(int fd, Session& session, const std::vector<std::byte>& payload) {
  std::uint32_t state;
  if (!session.pin || payload.size() != sizeof state) return Reply(fd, STATUS_INVALID_PARAMETER);
  std::memcpy(&state, payload.data(), sizeof state);
  if (state > KSSTATE_RUN) return Reply(fd, STATUS_INVALID_PARAMETER);
  return Reply(fd, session.pin->SetState(static_cast<KSSTATE>(state)));
}

bool Property(int fd, Session& session, const std::vector<std::byte>& payload) {
  endpoint::PropertyRequest request;
  if (!session.pin || payload.size() != sizeof request) return Reply(fd, STATUS_INVALID_PARAMETER);
  std::memcpy(&request, payload.data(), sizeof request);
  ULONG bytes = std::min<ULONG>(request.valueBytes, sizeof request.value);
  NTSTATUS status = session.pin->Property(request.node, request.id, request.verb, request.value, &bytes);
  bool get = request.verb == KSPROPERTY_TYPE_GET && NT_SUCCESS(status);
  return Reply(fd, status,
               get ? std::as_bytes(std::span(request.value, std::min<ULONG>(bytes, sizeof request.value)))
                   : std::span<const std::byte>{});
}

bool MidiList(int fd, KernelHost& host) {
  std::vector<endpoint::MidiEntry> entries;
  for (const auto& [slot, port] : InSlotOrder(platform::portcls::MidiPorts(), host.RunningSlots())) {
    endpoint::MidiEntry entry{};
    std::size_t length = std::min(port.name.size(), endpoint::kNameChars - 1);
    std::memcpy(entry.name, port.name.data(), length * sizeof(char16_t));
    entry.slot = static_cast<std::uint32_t>(slot);
    entry.capture = port.capture;
    entries.push_back(entry);
  }
  return Reply(fd, STATUS_SUCCESS, std::as_bytes(std::span(entries)));
}

bool MidiOpen(int fd, Session& session, KernelHost& host, const std::vector<std::byte>& payload) {
  endpoint::MidiOpenRequest request;
  if (session.pin || session.midi || payload.size() != sizeof request) return Reply(fd, STATUS_INVALID_PARAMETER);
  std::memcpy(&request, payload.data(), sizeof request);
  const char16_t* end = std::find(std::begin(request.name), std::end(request.name), u'\0');
  if (end == request.name + endpoint::kNameChars) return Reply(fd, STATUS_OBJECT_NAME_INVALID);
  const std::u16string name(request.name, static_cast<std::size_t>(end - request.name));
  const std::optional<ULONG> adapter = AdapterNamed(host, request.slot, name, platform::portcls::MidiPorts());
  if (!adapter) return Reply(fd, STATUS_NO_SUCH_DEVICE);
  session.inbox = std::make_unique<MidiInbox>(fd);
  if (!session.inbox->wake.IsValid()) return Reply(fd, STATUS_INSUFFICIENT_RESOURCES);
  auto* inbox = session.inbox.get();
  NTSTATUS status = MidiPin::Open(
      name, *adapter, [inbox](const UCHAR* data, ULONG count, LONGLONG time) { inbox->Push(data, count, time); },
      &session.midi);
  if (NT_SUCCESS(status)) status = session.midi->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    session.midi.reset();
  } else {
    // Best effort: without the right to it the connection keeps its priority.
    platform::kernel::ApplyRealTimeLevel(endpoint::kMidiRealTimeLevel);
  }
  return Reply(fd, status);
}

bool MidiWrite(int fd, Session& session, const std::vector<std::byte>& payload) {
  if (!session.midi || session.midi->IsCapture()) return Reply(fd, STATUS_INVALID_DEVICE_REQUEST);
  return Reply(fd,
               session.midi->Write(reinterpret_cast<const UCHAR*>(payload.data()), static_cast<ULONG>(payload.size())));
}

// Sends what the MIDI pin read; false once the port went (after saying so).
// `signalled`: the inbox's wake was seen readable, and is cleared.
bool FlushMidi(int fd, Session& session, bool signalled) {
  if (signalled) {
    std::uint64_t count = 0;
    (void)!read(session.inbox->wake.Get(), &count, sizeof count);
  }
  std::deque<std::pair<std::int64_t, std::vector<std::byte>>> chunks;
  std::vector<std::byte> unsent;
  bool closed = false;
  {
    std::lock_guard guard(session.inbox->lock);
    chunks.swap(session.inbox->chunks);
    unsent.swap(session.inbox->unsent);
    session.inbox->bytes = 0;
    closed = session.inbox->closed;
  }
  if (!unsent.empty() && !platform::ipc::SendAll(fd, unsent)) return false;
  for (const auto& [time, bytes] : chunks) {
    if (!platform::ipc::SendAll(fd, FramedMidi(time, bytes))) return false;
  }
  if (closed) {
    Reply(fd, STATUS_DEVICE_NOT_CONNECTED);
    return false;
  }
  return true;
}

bool Execute(int fd, Session& session, KernelHost& host, const endpoint::RequestHeader& header,
             const std::vector<std::byte>& payload) {
  switch (header.command) {
    case endpoint::kList:
      return List(fd, host);
    case endpoint::kOpen:
      return Open(fd, session, host, payload);
    case endpoint::kSetState:
      return SetState(fd, session, payload);
    case endpoint::kProperty:
      return Property(fd, session, payload);
    case endpoint::kMidiList:
      return MidiList(fd, host);
    case endpoint::kMidiOpen:
      return MidiOpen(fd, session, host, payload);
    case endpoint::kMidiWrite:
      return MidiWrite(fd, session, payload);
    default:
      return Reply(fd, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Takes what the socket holds now into `pending`; false once the program
// closed the connection or it broke.
bool ReadAvailable(int fd, std::vector<std::byte>& pending) {
  std::byte chunk[4096];
  ssize_t got;
  do {
    got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) pending.insert(pending.end(), chunk, chunk + got);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// The header of the request `pending` begins with, once it came.
std::optional<endpoint::RequestHeader> HeaderOf(const std::vector<std::byte>& pending) {
  endpoint::RequestHeader header;
  if (pending.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, pending.data(), sizeof header);
  return header;
}

bool HoldsWholeRequest(const std::vector<std::byte>& pending) {
  const auto header = HeaderOf(pending);
  return header && pending.size() - sizeof *header >= header->length;
}

// One connection: requests until the program closes it or the host stops. A
// request is gathered as it comes, so the connection can lose its place to a
// newcomer while the rest of it is awaited.
void ServeEndpoints(KernelHost& host, SocketServer::Session& connection) {
  const int fd = connection.Socket();
  Session session;
  // The socket is the rig user's alone; a peer of another user is not served.
  bool allowed = platform::ipc::ReadPeerCredentials(fd, session.peer) && session.peer.uid == getuid();
  // Bytes of requests come so far; a request's header and payload usually come in one read.
  std::vector<std::byte> pending;
  while (allowed) {
    int wake = session.inbox ? session.inbox->wake.Get() : -1;
    pollfd fds[] = {{fd, POLLIN, 0}, {connection.Stop(), POLLIN, 0}, {wake, POLLIN, 0}};
    // A request read ahead needs no wait.
    if (!HoldsWholeRequest(pending)) {
      const int ready = connection.Poll(std::span(fds, wake >= 0 ? 3 : 2));
      if (ready <= 0 || fds[1].revents) break;  // no request came in its time, or the place went
    }
    ThreadSending sending(session.inbox);
    // Whatever waits goes before this thread sends anything else: the rest of
    // a read the socket took only in part above all.
    if (session.inbox && !FlushMidi(fd, session, fds[2].revents & POLLIN)) break;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable(fd, pending)) break;
    if (pending.empty()) continue;
    connection.RequestBegun();
    const std::optional<endpoint::RequestHeader> header = HeaderOf(pending);
    if (header && header->length > endpoint::kMaxPayload) break;
    if (!HoldsWholeRequest(pending)) continue;
    const auto payloadStart = pending.begin() + static_cast<std::ptrdiff_t>(sizeof *header);
    const auto payloadEnd = payloadStart + static_cast<std::ptrdiff_t>(header->length);
    const std::vector<std::byte> payload(payloadStart, payloadEnd);
    pending.erase(pending.begin(), payloadEnd);
    if (!Execute(fd, session, host, *header, payload)) break;
    // An open pin lives as long as its connection, however quiet.
    if (session.pin || session.midi) connection.KeepPlace();
    connection.AwaitRequest();
  }
}

// The answer to a client's first request, whatever it asks: it reads a busy host.
std::string BusyAnswer() {
  const std::vector<std::byte> reply = Framed(STATUS_DEVICE_BUSY, {});
  return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
}

}  // namespace

EndpointServer::EndpointServer(KernelHost& host, std::chrono::milliseconds requestTime)
    : server_(
          endpoint::SocketPath(), kMaxEndpointConnections, BusyAnswer(),
          [&host](SocketServer::Session& connection) { ServeEndpoints(host, connection); }, requestTime) {}

}  // namespace kernelhost
