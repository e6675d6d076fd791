/*
 * Moves bytes and open descriptors together over a Unix stream socket. The sender attaches the
 * descriptors to its first sendmsg and sends any remainder as plain bytes; the receiver takes one
 * byte along with the control data, then reads the rest. Both refuse an empty byte span, since the
 * descriptors need a byte to travel with.
 */
#include "platform/ipc/DescriptorPassing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/UnixSocket.h"

namespace platform::ipc {

bool SendWithDescriptors(int fd, std::span<const std::byte> bytes, std::span<const int> descriptors) {
  if (bytes.empty() || descriptors.size() > kMaxPassedDescriptors) return false;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  // All of it in one call: a reader woken by the first byte finds the rest
  // there instead of waiting to be woken again.
  iovec part{const_cast<std::byte*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  // After a short send the descriptors are already on their way, so the remainder goes without
  // them: if 10 of 24 bytes went, 14 follow here.
  return SendAll(fd, bytes.subspan(static_cast<std::size_t>(sent)));
}

bool ReceiveWithDescriptors(int fd, std::span<std::byte> bytes, std::vector<FileDescriptor>& descriptors) {
  if (bytes.empty()) return false;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  iovec part{bytes.data(), 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // Marks the descriptors close-on-exec as they arrive, leaving no gap in which another thread
    // could fork and exec with them open.
    got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // Two descriptors make CMSG_LEN(8) - CMSG_LEN(0) = 8 bytes, so count is 2 with a 4-byte int.
    std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      descriptors.emplace_back(received);
    }
  }
  // Tested after the loop, so descriptors that did arrive already have an owner. On false the
  // vector may therefore hold some.
  if (message.msg_flags & MSG_CTRUNC) return false;
  return ReceiveExact(fd, bytes.subspan(1));
}

}  // namespace platform::ipc
