#include "platform/ipc/DeviceListener.h"

#include "platform/base/NtStatus.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::ipc {

struct DeviceListener::Connection {
  FileDescriptor socket;
  std::atomic<bool> finished{false};
  std::thread thread;
};

namespace {

// False when the connection is broken or breaks the protocol; an inline record
// above the limit is refused before anything is allocated for it.
bool ReceiveRequest(BufferedReceiver& receiver, DeviceRequest& request) {
  RequestHeader header{};
  if (!receiver.ReceiveExact(std::as_writable_bytes(std::span(&header, 1))) || header.magic != kRequestMagic ||
      (header.inlineLength != 0 &&
       (header.inlineLength != header.inputLength || header.inlineLength > kMaxInlineRecord))) {
    return false;
  }
  request.kind = static_cast<RequestKind>(header.kind);
  request.ioControlCode = header.ioControlCode;
  request.inputAddress = header.inputAddress;
  request.inputLength = header.inputLength;
  request.outputAddress = header.outputAddress;
  request.outputLength = header.outputLength;
  request.inlineRecord.reset();
  if (header.inlineLength != 0) {
    request.inlineRecord.emplace(header.inlineLength);
    if (!receiver.ReceiveExact(*request.inlineRecord)) return false;
  }
  return true;
}

bool SendReply(int fd, const DeviceReply& reply, const DeviceRequest& request, std::uint32_t outputLimit) {
  std::size_t outputLength = std::min<std::size_t>(reply.output.size(), outputLimit);
  std::size_t recordLength =
      request.inlineRecord && reply.record.size() == request.inlineRecord->size() ? reply.record.size() : 0;
  ReplyHeader header{kReplyMagic, reply.status, reply.information, static_cast<std::uint32_t>(outputLength),
                     static_cast<std::uint32_t>(recordLength)};
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(&header, 1)),
                                              std::span(reply.record.data(), recordLength),
                                              std::span(reply.output.data(), outputLength)};
  return SendAllParts(fd, parts);
}

DeviceReply StatusReply(NTSTATUS status) { return DeviceReply{status, 0, {}, {}}; }

DeviceReply HandleSafely(DeviceFileHandler& handler, const DeviceRequest& request) {
  try {
    return handler.HandleRequest(request);
  } catch (...) {
    std::fprintf(stderr, "device listener: a request handler ended with an exception; the caller gets a failure\n");
    return StatusReply(STATUS_UNSUCCESSFUL);
  }
}

bool IsKnownKind(RequestKind kind) {
  return kind == RequestKind::kCreate || kind == RequestKind::kDeviceControl || kind == RequestKind::kCleanup ||
         kind == RequestKind::kClose;
}

}  // namespace

std::unique_ptr<DeviceListener> DeviceListener::Start(const std::filesystem::path& socketPath, OpenFile openFile) {
  ListeningSocket listenSocket = ListeningSocket::Listen(socketPath);
  int pipeEnds[2];
  if (!listenSocket.IsValid() || pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return nullptr;
  }
  return std::unique_ptr<DeviceListener>(new DeviceListener(socketPath, std::move(listenSocket),
                                                            FileDescriptor(pipeEnds[0]), FileDescriptor(pipeEnds[1]),
                                                            std::move(openFile)));
}

DeviceListener::DeviceListener(std::filesystem::path socketPath, ListeningSocket listenSocket,
                               FileDescriptor stopPipeRead, FileDescriptor stopPipeWrite, OpenFile openFile)
    : socketPath_(std::move(socketPath)),
      listenSocket_(std::move(listenSocket)),
      stopRead_(std::move(stopPipeRead)),
      stopWrite_(std::move(stopPipeWrite)),
      openFile_(std::move(openFile)) {
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

DeviceListener::~DeviceListener() {
  char byte = 0;
  [[maybe_unused]] ssize_t written = write(stopWrite_.Get(), &byte, 1);
  acceptThread_.join();
  listenSocket_ = {};
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      if (connection->socket.IsValid()) {
        shutdown(connection->socket.Get(), SHUT_RDWR);
      }
    }
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    connection->thread.join();
  }
}

void DeviceListener::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenSocket_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    FileDescriptor socket(accept4(listenSocket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.IsValid()) {
      continue;
    }
    ReapFinished();
    std::lock_guard lock(mutex_);
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    Connection& added = *connection;
    connections_.push_back(std::move(connection));
    added.thread = std::thread([this, &added] {
      Serve(added);
      std::lock_guard lock(mutex_);
      added.socket.Reset();
      added.finished = true;
    });
  }
}

void DeviceListener::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->finished) {
        finished.splice(finished.end(), connections_, it);
      }
      it = next;
    }
  }
  for (auto& connection : finished) {
    connection->thread.join();
  }
}

void DeviceListener::Serve(Connection& connection) {
  int fd = connection.socket.Get();
  DeviceCaller caller{{}, CallerMemory(0)};
  if (!ReadPeerCredentials(fd, caller.credentials) ||
      (caller.credentials.uid != getuid() && caller.credentials.uid != 0)) {
    return;
  }
  caller.memory = CallerMemory(caller.credentials.pid);

  BufferedReceiver receiver(fd);
  DeviceRequest request;
  if (!ReceiveRequest(receiver, request)) {
    return;
  }
  if (request.kind != RequestKind::kCreate) {
    SendReply(fd, StatusReply(STATUS_INVALID_DEVICE_REQUEST), request, 0);
    return;
  }
  std::unique_ptr<DeviceFileHandler> handler = openFile_(caller);
  if (!handler) {
    SendReply(fd, StatusReply(STATUS_NO_SUCH_DEVICE), request, 0);
    return;
  }
  DeviceReply created = HandleSafely(*handler, request);
  if (!SendReply(fd, created, request, 0) || !NT_SUCCESS(created.status)) {
    return;
  }

  bool cleanedUp = false;
  while (ReceiveRequest(receiver, request)) {
    DeviceReply reply;
    if (!IsKnownKind(request.kind) || request.kind == RequestKind::kCreate) {
      reply = StatusReply(STATUS_INVALID_DEVICE_REQUEST);
    } else if (request.inputLength > kMaxTransferLength || request.outputLength > kMaxTransferLength) {
      reply = StatusReply(STATUS_INVALID_PARAMETER);
    } else if (cleanedUp && request.kind != RequestKind::kClose) {
      reply = StatusReply(STATUS_INVALID_HANDLE);
    } else {
      if (request.kind == RequestKind::kClose && !cleanedUp) {
        HandleSafely(*handler, DeviceRequest{.kind = RequestKind::kCleanup});
      }
      reply = HandleSafely(*handler, request);
      if (request.kind != RequestKind::kDeviceControl) {
        cleanedUp = true;
      }
    }
    std::uint32_t outputLimit = request.kind == RequestKind::kDeviceControl ? request.outputLength : 0;
    if (request.kind == RequestKind::kClose) {
      SendReply(fd, reply, request, 0);
      return;
    }
    if (!SendReply(fd, reply, request, outputLimit)) {
      break;
    }
  }
  // The caller went away without closing: clean up behind it.
  if (!cleanedUp) {
    HandleSafely(*handler, DeviceRequest{.kind = RequestKind::kCleanup});
  }
  HandleSafely(*handler, DeviceRequest{.kind = RequestKind::kClose});
}

}  // namespace platform::ipc
