#pragma once
// A connected or listening Unix stream socket with exact reads and writes.

#include <cstddef>
#include <filesystem>
#include <span>
#include <sys/types.h>

namespace platform::ipc {

// An owned file descriptor; closed when destroyed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

// The credentials of the process on the other end of a connection.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Listens at `path` (replacing a stale socket there), mode 0600. Invalid on failure.
FileDescriptor ListenUnixSocket(const std::filesystem::path& path);

// Connects to `path`; invalid (errno set) on failure.
FileDescriptor ConnectUnixSocket(const std::filesystem::path& path);

bool ReadPeerCredentials(int fd, PeerCredentials& credentials);

// Reads exactly `buffer.size()` bytes; false on end of stream or error.
bool ReceiveExact(int fd, std::span<std::byte> buffer);
// Writes all of `buffer`; false on error (never raises SIGPIPE).
bool SendAll(int fd, std::span<const std::byte> buffer);

}  // namespace platform::ipc
