#pragma once
// A connected or listening Unix stream socket with exact reads and writes.

#include <sys/types.h>
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/base/FileDescriptor.h"

namespace platform::ipc {

// The credentials of the process on the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A listening socket (mode 0600) that owns its file: the file goes with the
// listener, and only while it is still the one this listener made, so a socket
// another process has since put at the path is never removed.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  // Listens at `path`. A stale socket there (nobody accepts on it) is replaced;
  // a live one is left alone and the listener is invalid (errno EADDRINUSE).
  static ListeningSocket Listen(const std::filesystem::path& path);
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ~ListeningSocket();

  bool IsValid() const { return fd_.IsValid(); }
  int Get() const { return fd_.Get(); }

 private:
  void RemoveOwnFile();

  FileDescriptor fd_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Connects to `path`; invalid (errno set) on failure.
FileDescriptor ConnectUnixSocket(const std::filesystem::path& path);

bool ReadPeerCredentials(int fd, PeerCredentials& credentials);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads exactly `buffer.size()` bytes; false on end of stream or error, or
// when `deadline` passes first.
bool ReceiveExact(int fd, std::span<std::byte> buffer, Deadline deadline = std::nullopt);
// Writes all of `buffer`; false on error (never raises SIGPIPE).
bool SendAll(int fd, std::span<const std::byte> buffer);
// Writes the parts one after another, in one system call when the socket takes
// them at once (a header and its data); false on error (never raises SIGPIPE).
bool SendAllParts(int fd, std::span<const std::span<const std::byte>> parts);

// Reads one side of a request-reply exchange with as few system calls as the
// data allows: each refill takes whatever has arrived, so a header and the
// bytes that follow it usually come in one read. Only for exchanges where the
// peer sends nothing beyond what is being read, since it may read ahead.
class BufferedReceiver {
 public:
  explicit BufferedReceiver(int fd) : fd_(fd) {}
  // Reads exactly `into.size()` bytes; false on end of stream or error, or
  // when the deadline set passes first.
  bool ReceiveExact(std::span<std::byte> into);
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }
  // Bytes already read ahead: the socket may show nothing more to read.
  bool HasBuffered() const { return end_ > begin_; }

 private:
  int fd_;
  Deadline deadline_;
  std::array<std::byte, 1024> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform::ipc
