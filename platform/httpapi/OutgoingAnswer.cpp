#include "platform/httpapi/OutgoingAnswer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace platform::httpapi {

namespace {

constexpr size_t kMostPartsPerSend = 16;
// sendfile moves at most this much in one call.
constexpr uint64_t kMostFileBytesPerSend = 0x7ffff000;

}  // namespace

void OutgoingAnswer::AddBytes(const void* bytes, size_t length) {
  if (length > 0) pieces_.push_back({static_cast<const char*>(bytes), -1, 0, length});
}

void OutgoingAnswer::AddFile(int descriptor, uint64_t offset, uint64_t length) {
  if (length > 0) pieces_.push_back({nullptr, descriptor, offset, length});
}

OutgoingAnswer::Progress OutgoingAnswer::SendWhatFits(int socket) {
  while (next_ < pieces_.size()) {
    Piece& piece = pieces_[next_];
    const ssize_t sent = piece.file < 0 ? SendMemory(socket) : SendFile(socket, piece);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kWouldBlock : Progress::kFailed;
    }
    if (sent == 0 && piece.file >= 0) return Progress::kFailed;  // the file ended before its range
    Advance(static_cast<size_t>(sent));
  }
  return Progress::kAll;
}

ssize_t OutgoingAnswer::SendMemory(int socket) {
  iovec parts[kMostPartsPerSend];
  size_t count = 0;
  size_t index = next_;
  for (; index < pieces_.size() && pieces_[index].file < 0 && count < kMostPartsPerSend; ++index)
    parts[count++] = {const_cast<char*>(pieces_[index].bytes), pieces_[index].length};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  // A head before a file's bytes waits for them, so both leave in one segment.
  const int more = index < pieces_.size() ? MSG_MORE : 0;
  return ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT | more);
}

// sendfile has no MSG_NOSIGNAL: on a connection that is shut down or reset
// it would end the whole process with SIGPIPE. The signal is held back on
// this thread for the call, and one the call raised is taken before it is let
// through again.
ssize_t OutgoingAnswer::SendFile(int socket, Piece& piece) {
  sigset_t brokenPipe, previous;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  off_t offset = static_cast<off_t>(piece.offset);
  const ssize_t sent = ::sendfile(socket, piece.file, &offset, std::min(piece.length, kMostFileBytesPerSend));
  const int error = errno;
  if (sent < 0 && error == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&brokenPipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return sent;
}

void OutgoingAnswer::Advance(size_t sent) {
  moved_ += sent;
  while (sent > 0) {
    Piece& piece = pieces_[next_];
    const size_t step = static_cast<size_t>(std::min<uint64_t>(sent, piece.length));
    if (piece.file < 0)
      piece.bytes += step;
    else
      piece.offset += step;
    piece.length -= step;
    sent -= step;
    if (piece.length == 0) ++next_;
  }
}

bool OutgoingAnswer::Keep() {
  // Where each piece of memory lands among the kept bytes, then the pieces
  // pointed there once they are all in place.
  std::string kept;
  for (size_t i = next_; i < pieces_.size(); ++i) {
    Piece& piece = pieces_[i];
    if (piece.file >= 0) continue;
    piece.offset = kept.size();
    kept.append(piece.bytes, piece.length);
  }
  keptBytes_ = std::move(kept);
  for (size_t i = next_; i < pieces_.size(); ++i) {
    Piece& piece = pieces_[i];
    if (piece.file < 0) {
      piece.bytes = keptBytes_.data() + piece.offset;
      continue;
    }
    FileDescriptor own(::fcntl(piece.file, F_DUPFD_CLOEXEC, 0));
    if (!own.IsValid()) return false;
    piece.file = own.Get();
    keptFiles_.push_back(std::move(own));
  }
  return true;
}

}  // namespace platform::httpapi
