/*
 * Supplies body bytes from nothing, from an input stream, or from a string in memory. The string
 * case reuses the stream case through a read-only buffer laid directly over the text. That buffer
 * implements seeking because the seekable Read compares and corrects the stream's position by
 * offset.
 */
#include "HTTP/Streamable.h"

namespace quvo {

Streamable::ReadResult EmptyStreamable::Read(char*, size_t, size_t) { return ReadResult::End(); }

IStreamStreamable::IStreamStreamable(std::unique_ptr<std::istream> stream, bool seekable)
    : stream_(std::move(stream)), seekable_(seekable) {}

Streamable::ReadResult IStreamStreamable::Read(char* buffer, size_t offset, size_t max) {
  // The end is reported one call late, since the read that meets it still returns its bytes: 8
  // bytes read with max 4 give 4, 4, 0, then End.
  if (stream_->eof()) {
    return ReadResult::End();
  }
  if (seekable_) {
    if (stream_->tellg() != static_cast<std::streamoff>(offset)) {
      stream_->seekg(static_cast<std::streamoff>(offset));
    }
  } else if (offset != total_) {
    return ReadResult::Failure();
  }
  stream_->read(buffer, static_cast<std::streamsize>(max));
  // A short last read sets failbit together with eofbit, so eof must be ruled out before calling
  // it a failure.
  if ((stream_->fail() || stream_->bad()) && !stream_->eof()) {
    return ReadResult::Failure();
  }
  const auto count = static_cast<size_t>(stream_->gcount());
  total_ += count;
  return ReadResult::Bytes(count);
}

ConstStringRefStream::ConstStringRefBuf::ConstStringRefBuf(const std::string& text) {
  // The get area only reads; the cast is what the stream buffer interface asks for.
  char* begin = const_cast<char*>(text.data());
  setg(begin, begin, begin + text.size());
}

ConstStringRefStream::ConstStringRefBuf::pos_type ConstStringRefStream::ConstStringRefBuf::seekoff(
    off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) {
  const pos_type refused = pos_type(off_type(-1));
  if (!(which & std::ios_base::in) || (which & std::ios_base::out)) {
    return refused;
  }
  off_type base = 0;
  if (direction == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (direction == std::ios_base::end) {
    base = egptr() - eback();
  }
  const off_type target = base + offset;
  // The position just past the last character is allowed.
  if (target < 0 || target > egptr() - eback()) {
    return refused;
  }
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

ConstStringRefStream::ConstStringRefBuf::pos_type ConstStringRefStream::ConstStringRefBuf::seekpos(
    pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

// The base is built before buffer_, so it starts without a buffer; rdbuf then attaches it and
// clears the error state the null buffer set.
ConstStringRefStream::ConstStringRefStream(const std::string& text) : std::basic_istream<char>(nullptr), buffer_(text) {
  rdbuf(&buffer_);
}

FullStringStreamable::FullStringStreamable(std::string text)
    : FullStringStreamable(std::make_unique<std::string>(std::move(text))) {}

// Moving the pointer leaves the string at its address, so the stream's reference holds.
FullStringStreamable::FullStringStreamable(std::unique_ptr<std::string> text)
    : IStreamStreamable(std::make_unique<ConstStringRefStream>(*text), true), text_(std::move(text)) {}

}  // namespace quvo
