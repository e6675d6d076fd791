/*
 * Opens Unix stream sockets by path and moves whole buffers over them. Listen and
 * ConnectUnixSocket both build their address with MakeAddress; Listen first tries to connect, to
 * tell a live listener from a leftover file, and then records the device and inode of the file it
 * makes, by which RemoveOwnFile later knows it. The receive and send functions loop until the
 * whole buffer is through. When one returns false, part of the data may already have passed, so
 * the stream can no longer be taken to stand at a message boundary.
 */
#include "platform/ipc/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform::ipc {
namespace {

// Socket paths are limited to sizeof(sun_path); a deep root is reached through
// a descriptor of its folder instead, which keeps the address short.
struct SocketAddress {
  sockaddr_un address{};
  // Must stay open until bind or connect is done, since the address leads through its number in
  // /proc/self/fd.
  FileDescriptor folder;
  bool valid = false;
};

SocketAddress MakeAddress(const std::filesystem::path& path) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string text = path.string();
  // The terminating zero must fit too: Linux gives sun_path 108 bytes, so 107 characters is the
  // longest path used directly.
  if (text.size() >= sizeof(result.address.sun_path)) {
    result.folder = FileDescriptor(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.folder.IsValid()) {
      return result;
    }
    text = "/proc/self/fd/" + std::to_string(result.folder.Get()) + "/" + path.filename().string();
    // The short form still carries the whole file name, which can be too long by itself.
    if (text.size() >= sizeof(result.address.sun_path)) {
      errno = ENAMETOOLONG;
      return result;
    }
  }
  std::memcpy(result.address.sun_path, text.c_str(), text.size() + 1);
  result.valid = true;
  return result;
}

// Whether a process accepts connections at `path` now.
bool IsLiveSocket(const std::filesystem::path& path) {
  struct stat existing {};
  if (lstat(path.c_str(), &existing) != 0 || !S_ISSOCK(existing.st_mode)) {
    return false;
  }
  FileDescriptor probe = ConnectUnixSocket(path);
  // Only a refused connection or a vanished file shows that nobody listens. Any other error, such
  // as denied access, counts as live, so that Listen does not remove a socket in use.
  return probe.IsValid() || (errno != ECONNREFUSED && errno != ENOENT);
}

}  // namespace

ListeningSocket ListeningSocket::Listen(const std::filesystem::path& path) {
  SocketAddress address = MakeAddress(path);
  if (!address.valid) {
    return {};
  }
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) {
    return {};
  }
  if (IsLiveSocket(path)) {
    errno = EADDRINUSE;
    return {};
  }
  // bind fails on a name that exists, so a leftover must go first. Having nothing to remove is
  // fine, so the result is not looked at.
  unlink(path.c_str());
  // Bind under a private umask so the socket is never reachable by others,
  // not even between bind and chmod.
  mode_t previous = umask(0177);
  int bound = bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address));
  umask(previous);
  struct stat made {};
  if (bound != 0 || lstat(path.c_str(), &made) != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd.Get(), 64) != 0) {
    return {};
  }
  ListeningSocket listener;
  listener.fd_ = std::move(fd);
  listener.path_ = path;
  listener.device_ = made.st_dev;
  listener.inode_ = made.st_ino;
  return listener;
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept { *this = std::move(other); }

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    // Done before path_, device_ and inode_ are overwritten, as they identify the file to remove.
    RemoveOwnFile();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    device_ = std::exchange(other.device_, 0);
    inode_ = std::exchange(other.inode_, 0);
  }
  return *this;
}

ListeningSocket::~ListeningSocket() { RemoveOwnFile(); }

void ListeningSocket::RemoveOwnFile() {
  if (!fd_.IsValid()) {
    return;
  }
  struct stat now {};
  // Another listener may have put its own socket at this path since; a different device or inode
  // means the file is not ours to remove.
  if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
    unlink(path_.c_str());
  }
  fd_.Reset();
}

FileDescriptor ConnectUnixSocket(const std::filesystem::path& path) {
  SocketAddress address = MakeAddress(path);
  if (!address.valid) {
    return {};
  }
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) {
    return {};
  }
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof(address.address)) != 0) {
    return {};
  }
  return fd;
}

bool ReadPeerCredentials(int fd, PeerCredentials& credentials) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  // The kernel recorded these when the connection was made; they do not follow later changes in
  // the peer.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return false;
  }
  credentials = {peer.pid, peer.uid, peer.gid};
  return true;
}

namespace {

// Waits for bytes to read until the deadline; false once it has passed.
bool WaitForBytes(int fd, Deadline deadline) {
  // Without a deadline the caller's recv does the blocking.
  if (!deadline) return true;
  for (;;) {
    // Worked out anew each round, so interruptions do not lengthen the wait. Rounding up makes 0.4
    // ms left a wait of 1 ms, not 0, which would count as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool ReceiveExact(int fd, std::span<std::byte> buffer, Deadline deadline) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // The one deadline covers the whole buffer, so a peer that sends byte by byte cannot extend
    // it.
    if (!WaitForBytes(fd, deadline)) return false;
    ssize_t n = recv(fd, buffer.data() + done, buffer.size() - done, 0);
    if (n > 0) {
      // Zero means the peer closed the connection; errno says nothing then.
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SendAll(int fd, std::span<const std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends the
    // process, rather than give EPIPE.
    ssize_t n = send(fd, buffer.data() + done, buffer.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SendAllParts(int fd, std::span<const std::span<const std::byte>> parts) {
  constexpr std::size_t kMaxParts = 8;
  std::array<iovec, kMaxParts> vectors{};
  std::size_t count = 0;
  for (auto part : parts) {
    if (part.empty()) continue;
    // Too many parts fail here, before a byte is sent; empty ones do not count.
    if (count == kMaxParts) return false;
    vectors[count++] = {const_cast<std::byte*>(part.data()), part.size()};
  }
  iovec* next = vectors.data();
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Step over what went out; a part only partly sent goes on from where it stopped.
    auto sent = static_cast<std::size_t>(n);
    // With parts of 16 and 100 bytes and 50 sent, the first is dropped and the second goes on at
    // its byte 34 with 66 left.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<std::byte*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

// Serves from the buffer first. Bytes read ahead stay there for the next call, so reading the
// socket directly in between would miss them.
bool BufferedReceiver::ReceiveExact(std::span<std::byte> into) {
  std::size_t done = std::min(into.size(), end_ - begin_);
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), done, into.begin());
  begin_ += done;
  if (done == into.size()) return true;
  // Large reads go straight to their destination.
  if (into.size() - done >= buffer_.size()) return platform::ipc::ReceiveExact(fd_, into.subspan(done), deadline_);
  // The buffer is drained at this point, so nothing is lost. Less than a full buffer is still
  // wanted, so the loop ends before the buffer could fill and leave recv no room.
  begin_ = end_ = 0;
  while (done < into.size()) {
    if (!WaitForBytes(fd_, deadline_)) return false;
    ssize_t n = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n < 0) continue;
    end_ += static_cast<std::size_t>(n);
    std::size_t take = std::min(into.size() - done, end_ - begin_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), take,
                into.begin() + static_cast<std::ptrdiff_t>(done));
    begin_ += take;
    done += take;
  }
  return true;
}

}  // namespace platform::ipc
