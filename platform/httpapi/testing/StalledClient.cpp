/*
 * A client that connects and then leaves the answer unread, so that a server's sends back up. Its
 * methods send without blocking or poll the socket's state, and none of them takes bytes out of
 * the receive buffer.
 */
#include "platform/httpapi/testing/StalledClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace platform::httpapi::testing {

StalledClient::StalledClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connecting, since the receive window offered to the server follows from it.
  const int small = 4096;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::fcntl(socket_, F_SETFL, O_NONBLOCK);
}

StalledClient::~StalledClient() { ::close(socket_); }

bool StalledClient::SendWhatFits(const std::string& bytes) {
  // True even if only part of the bytes fitted; the rest is not sent later.
  return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
}

bool StalledClient::WaitForAnswerBytes(std::chrono::milliseconds within) const {
  pollfd readable{socket_, POLLIN, 0};
  return ::poll(&readable, 1, static_cast<int>(within.count())) == 1 && (readable.revents & POLLIN) != 0;
}

bool StalledClient::PeerClosed() const {
  pollfd closed{socket_, POLLRDHUP, 0};
  // A zero timeout makes this a look at the present state. POLLHUP and POLLERR are reported
  // without being requested.
  return ::poll(&closed, 1, 0) == 1 && (closed.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace platform::httpapi::testing
