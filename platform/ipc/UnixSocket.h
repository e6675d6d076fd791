#pragma once
// A connected or listening Unix stream socket with exact reads and writes.

#include <cstddef>
#include <filesystem>
#include <span>
#include <sys/types.h>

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

// Reads exactly `buffer.size()` bytes; false on end of stream or error.
bool ReceiveExact(int fd, std::span<std::byte> buffer);
// Writes all of `buffer`; false on error (never raises SIGPIPE).
bool SendAll(int fd, std::span<const std::byte> buffer);

}  // namespace platform::ipc
