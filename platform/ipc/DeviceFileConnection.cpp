/*
 * Serves one client's open file, turning each request into a handler call and a reply on the
 * socket. The first request must be create, which makes the handler; later ones are checked and
 * then passed to it. The cleanedUp_ flag makes the handler see cleanup once and before close,
 * whether the client asks for it, closes directly or just disappears. AnswerRequest returns false
 * when there is nothing more to serve.
 */
#include "platform/ipc/DeviceFileConnection.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/NtStatus.h"

namespace platform::ipc {
namespace {

DeviceReply StatusReply(NTSTATUS status) { return DeviceReply{status, 0, {}, {}}; }

// Turns a handler's exception into a failure reply. End relies on this too: it runs from the
// destructor, where an escaping exception would terminate the process.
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

DeviceFileConnection::DeviceFileConnection(FileDescriptor socket, const PeerCredentials& credentials)
    : socket_(std::move(socket)), caller_{credentials, CallerMemory(credentials.pid)} {}

DeviceFileConnection::~DeviceFileConnection() { End(); }

bool DeviceFileConnection::Reply(const DeviceReply& reply, const DeviceRequest& request, std::uint32_t outputLimit) {
  // Output is cut to the limit: 100 bytes against 64 sends 64, while information keeps the
  // handler's value.
  std::size_t outputLength = std::min<std::size_t>(reply.output.size(), outputLimit);
  // A record goes back only at the size it came in, because the client drops the connection on any
  // other non-zero length.
  std::size_t recordLength =
      request.inlineRecord && reply.record.size() == request.inlineRecord->size() ? reply.record.size() : 0;
  ReplyHeader header{kReplyMagic, reply.status, reply.information, static_cast<std::uint32_t>(outputLength),
                     static_cast<std::uint32_t>(recordLength)};
  const std::span<const std::byte> parts[] = {std::as_bytes(std::span(&header, 1)),
                                              std::span(reply.record.data(), recordLength),
                                              std::span(reply.output.data(), outputLength)};
  return SendAllParts(socket_.Get(), parts);
}

bool DeviceFileConnection::Create(const DeviceRequest& request, const DeviceListener::OpenFile& openFile) {
  if (request.kind != RequestKind::kCreate) {
    Reply(StatusReply(STATUS_INVALID_DEVICE_REQUEST), request, 0);
    return false;
  }
  std::unique_ptr<DeviceFileHandler> handler;
  try {
    handler = openFile(caller_);
  } catch (...) {
    std::fprintf(stderr, "device listener: opening a file ended with an exception; the caller's create fails\n");
  }
  // Reached both when openFile returns null and when it throws.
  if (!handler) {
    Reply(StatusReply(STATUS_NO_SUCH_DEVICE), request, 0);
    return false;
  }
  const DeviceReply created = HandleSafely(*handler, request);
  // A file whose create failed, or whose caller never learnt of it, was never open.
  if (!Reply(created, request, 0) || !NT_SUCCESS(created.status)) return false;
  // Kept only from here on. Before this, the local pointer destroys the handler without a cleanup
  // or close call.
  handler_ = std::move(handler);
  return true;
}

bool DeviceFileConnection::AnswerRequest(const DeviceListener::OpenFile& openFile) {
  const DeviceRequest request = reader_.Take();
  if (!handler_) return Create(request, openFile);
  DeviceReply reply;
  if (!IsKnownKind(request.kind) || request.kind == RequestKind::kCreate) {
    reply = StatusReply(STATUS_INVALID_DEVICE_REQUEST);
  } else if (request.inputLength > kMaxTransferLength || request.outputLength > kMaxTransferLength) {
    reply = StatusReply(STATUS_INVALID_PARAMETER);
  } else if (cleanedUp_ && request.kind != RequestKind::kClose) {
    reply = StatusReply(STATUS_INVALID_HANDLE);
  } else {
    // A client may close without cleanup first; the handler still gets one, and its result is
    // dropped.
    if (request.kind == RequestKind::kClose && !cleanedUp_) {
      HandleSafely(*handler_, DeviceRequest{.kind = RequestKind::kCleanup});
    }
    reply = HandleSafely(*handler_, request);
    // Set whatever the handler answered, so a failed cleanup is not repeated.
    if (request.kind != RequestKind::kDeviceControl) cleanedUp_ = true;
  }
  if (request.kind == RequestKind::kClose) {
    Reply(reply, request, 0);
    // Dropping the handler also keeps End from sending a second close.
    handler_.reset();
    return false;
  }
  return Reply(reply, request, request.kind == RequestKind::kDeviceControl ? request.outputLength : 0);
}

// Covers a client that left without closing. After a close or a failed create there is no handler,
// so this does nothing.
void DeviceFileConnection::End() {
  if (!handler_) return;
  if (!cleanedUp_) HandleSafely(*handler_, DeviceRequest{.kind = RequestKind::kCleanup});
  HandleSafely(*handler_, DeviceRequest{.kind = RequestKind::kClose});
  handler_.reset();
}

}  // namespace platform::ipc
