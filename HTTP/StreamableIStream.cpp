/*
 * Turns a Streamable, which is asked for bytes, into a standard input stream. Whenever the stream
 * runs out of characters, its buffer pulls the next piece into a fixed array and advances the
 * offset for the following read. Failure and end both reach the stream as eof, so a failure is
 * also kept in a flag that Failed() reports.
 */
#include "HTTP/StreamableIStream.h"

#include <array>

#include "HTTP/StreamableReader.h"

namespace quvo {
namespace {

class StreamableIBuf : public std::basic_streambuf<char> {
 public:
  explicit StreamableIBuf(std::unique_ptr<Streamable> source) : source_(std::move(source)) {}

  bool Error() const { return error_; }

 protected:
  int_type underflow() override {
    // Keep the last character of the previous read in front for putback.
    char* start = buffer_.data();
    if (egptr() != nullptr && egptr() != buffer_.data()) {
      buffer_[0] = egptr()[-1];
      start = buffer_.data() + 1;
    }
    // 4096 on the first read, 4095 once a putback character is kept.
    const size_t room = static_cast<size_t>(buffer_.data() + buffer_.size() - start);
    for (int emptyReads = 0; emptyReads < kMaxEmptyReadsInARow; ++emptyReads) {
      const auto result = source_->Read(start, position_, room);
      if (result.IsFailure()) {
        error_ = true;
        return traits_type::eof();
      }
      if (result.IsEnd()) {
        return traits_type::eof();
      }
      // A larger count would put the end of the get area past the array.
      if (result.Count() > room) {
        error_ = true;
        return traits_type::eof();
      }
      if (result.Count() > 0) {
        setg(buffer_.data(), start, start + result.Count());
        position_ += result.Count();
        return traits_type::to_int_type(*start);
      }
    }
    error_ = true;  // a source that never moves is as broken as one that fails
    return traits_type::eof();
  }

 private:
  std::unique_ptr<Streamable> source_;
  size_t position_ = 0;
  bool error_ = false;
  std::array<char, 4096> buffer_{};
};

class StreamableIStream : public ErrorableIStream {
 public:
  // Bases are initialized before members, so the raw pointer is taken before ownership moves to
  // buffer_.
  explicit StreamableIStream(std::unique_ptr<StreamableIBuf> buffer)
      : ErrorableIStream(buffer.get()), buffer_(std::move(buffer)) {}

  bool Failed() override { return !buffer_ || buffer_->Error(); }

 private:
  std::unique_ptr<StreamableIBuf> buffer_;
};

}  // namespace

std::unique_ptr<ErrorableIStream> MakeStreamableIStream(std::unique_ptr<Streamable> source) {
  return std::make_unique<StreamableIStream>(std::make_unique<StreamableIBuf>(std::move(source)));
}

}  // namespace quvo
