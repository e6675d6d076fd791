/*
 * Gathers requests from a stream socket in one fixed buffer and cuts them off its front one at a
 * time. ReadFrom appends what the socket holds and judges the header once it is complete; Take may
 * be called only after ReadFrom answered kWhole, since it goes by the length in the buffered
 * header without checking it again.
 */
#include "platform/ipc/RequestReader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::ipc {
namespace {

RequestHeader HeaderOf(const std::byte* bytes) {
  RequestHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header;
}

}  // namespace

std::size_t RequestReader::Needed() const {
  return HeaderCame() ? sizeof(RequestHeader) + HeaderOf(bytes_.data()).inlineLength : sizeof(RequestHeader);
}

// An inline record is the whole input, and no larger than the limit.
bool RequestReader::HeaderIsSound() const {
  const RequestHeader header = HeaderOf(bytes_.data());
  // The limit also keeps Needed() within half of the buffer, so recv has room whenever a request
  // is unfinished.
  return header.magic == kRequestMagic && (header.inlineLength == 0 || (header.inlineLength == header.inputLength &&
                                                                        header.inlineLength <= kMaxInlineRecord));
}

RequestReader::Progress RequestReader::ReadFrom(int fd) {
  for (;;) {
    // Both checks come before recv, so a request already buffered behind the last one is reported
    // without reading the socket.
    if (HeaderCame() && !HeaderIsSound()) return Progress::kBroken;
    if (received_ >= Needed()) return Progress::kWhole;
    const ssize_t got = recv(fd, bytes_.data() + received_, bytes_.size() - received_, MSG_DONTWAIT);
    if (got > 0) {
      received_ += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Progress::kUnfinished;
    } else {
      return Progress::kBroken;
    }
  }
}

DeviceRequest RequestReader::Take() {
  const RequestHeader header = HeaderOf(bytes_.data());
  DeviceRequest request;
  request.kind = static_cast<RequestKind>(header.kind);
  request.ioControlCode = header.ioControlCode;
  request.inputAddress = header.inputAddress;
  request.inputLength = header.inputLength;
  request.outputAddress = header.outputAddress;
  request.outputLength = header.outputLength;
  const std::byte* record = bytes_.data() + sizeof header;
  if (header.inlineLength != 0) request.inlineRecord.emplace(record, record + header.inlineLength);
  const std::size_t length = sizeof header + header.inlineLength;
  // The ranges may overlap, hence memmove: with 130 bytes received and a request of 100, the last
  // 30 become the start of the next.
  std::memmove(bytes_.data(), bytes_.data() + length, received_ - length);
  received_ -= length;
  return request;
}

}  // namespace platform::ipc
