#pragma once

// Response bodies are pulled piece by piece: the sender asks a Streamable for the
// next bytes until it reports the end (or a failure), so a body can come from a
// string, a file or another thread without ever being held whole.

#include <cstddef>
#include <istream>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quvo {

class Streamable {
 public:
  // The outcome of one Read: either a byte count (more may follow) or a status.
  class ReadResult {
   public:
    static ReadResult Bytes(size_t count) { return ReadResult(Kind::kBytes, count); }
    static ReadResult End() { return ReadResult(Kind::kEnd, 0); }
    static ReadResult Failure() { return ReadResult(Kind::kFailure, 0); }

    bool IsCount() const { return kind_ == Kind::kBytes; }
    bool IsEnd() const { return kind_ == Kind::kEnd; }
    bool IsFailure() const { return kind_ == Kind::kFailure; }
    // Meaningful only when IsCount().
    size_t Count() const { return count_; }

   private:
    enum class Kind { kBytes, kEnd, kFailure };
    ReadResult(Kind kind, size_t count) : kind_(kind), count_(count) {}
    Kind kind_;
    size_t count_;
  };

  // What is left of a body that is a range of an open file: a sender may
  // have the system copy it from the file instead of reading it. The
  // descriptor stays the body's.
  struct FileRange {
    int descriptor;
    uint64_t offset;
    uint64_t length;
  };

  virtual ~Streamable() = default;
  // Callers read sequentially: offset equals the number of bytes already delivered.
  virtual ReadResult Read(char* buffer, size_t offset, size_t max) = 0;
  // None unless the rest of the body is a file's range.
  virtual std::optional<FileRange> RemainingFile() const { return std::nullopt; }
};

class EmptyStreamable : public Streamable {
 public:
  ReadResult Read(char* buffer, size_t offset, size_t max) override;
};

class IStreamStreamable : public Streamable {
 public:
  IStreamStreamable(std::unique_ptr<std::istream> stream, bool seekable);
  ReadResult Read(char* buffer, size_t offset, size_t max) override;

 private:
  std::unique_ptr<std::istream> stream_;
  bool seekable_;
  size_t total_ = 0;
};

// A read-only stream over a string it only refers to: the string must outlive it.
class ConstStringRefStream : public std::basic_istream<char> {
 public:
  class ConstStringRefBuf : public std::basic_streambuf<char> {
   public:
    explicit ConstStringRefBuf(const std::string& text);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  };

  explicit ConstStringRefStream(const std::string& text);

 private:
  ConstStringRefBuf buffer_;
};

class FullStringStreamable : public IStreamStreamable {
 public:
  explicit FullStringStreamable(std::string text);

 private:
  // The text lives on the heap so the base's stream can refer to it before this
  // object's own members exist.
  explicit FullStringStreamable(std::unique_ptr<std::string> text);
  std::unique_ptr<std::string> text_;
};

// The writing end of a stream whose reader is a Streamable on another thread.
class StreamPusher {
 public:
  virtual ~StreamPusher() = default;
  virtual void Push(const char* bytes, size_t count) = 0;
  // Ends the stream as failed; bytes already pushed are still delivered.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
};

// An input stream that can tell a source which broke off from one that ended.
class ErrorableIStream : public std::basic_istream<char> {
 public:
  explicit ErrorableIStream(std::basic_streambuf<char>* buffer) : std::basic_istream<char>(buffer) {}
  virtual bool Failed() { return false; }
};

}  // namespace quvo
