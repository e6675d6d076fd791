/*
 * Reads an open file in sequence with positioned reads, counting what was delivered and never
 * going past the length given at construction.
 */
#include "HTTP/FileStreamable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quvo {

FileStreamable::FileStreamable(platform::FileDescriptor file, size_t length)
    : file_(std::move(file)), length_(length) {}

Streamable::ReadResult FileStreamable::Read(char* buffer, size_t offset, size_t max) {
  // Reads must follow on from each other; a repeated or skipped offset fails.
  if (offset != delivered_) return ReadResult::Failure();
  if (delivered_ >= length_) return ReadResult::End();
  ssize_t got;
  do {
    got = ::pread(file_.Get(), buffer, std::min(max, length_ - delivered_), static_cast<off_t>(delivered_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return ReadResult::Failure();
  if (got == 0) return ReadResult::End();
  delivered_ += static_cast<size_t>(got);
  return ReadResult::Bytes(static_cast<size_t>(got));
}

// The range borrows the descriptor, which this object still owns, and asking for it does not
// advance `delivered_`.
std::optional<Streamable::FileRange> FileStreamable::RemainingFile() const {
  return FileRange{file_.Get(), delivered_, length_ - delivered_};
}

}  // namespace quvo
