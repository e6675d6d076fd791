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
