/*
 * A blocking loopback client that reads HTTP responses from a plain socket. Fill appends what
 * arrives to pending_, and ReadLine and ReadResponse take their bytes off its front, so what
 * follows one response stays there for the next. Reads must therefore go through pending_, not
 * straight to the socket.
 */
#include "platform/httpapi/testing/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cctype>
#include <stdexcept>

namespace platform::httpapi::testing {

LoopbackClient::LoopbackClient(int port) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting; on Linux the send limit bounds connect as well.
  timeval limit{20, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

LoopbackClient::~LoopbackClient() { ::close(socket_); }

bool LoopbackClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t count = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

// Closes one direction only: the server sees the end of input while its answer can still be read.
void LoopbackClient::ShutdownSending() { ::shutdown(socket_, SHUT_WR); }

bool LoopbackClient::Fill() {
  char chunk[16384];
  const ssize_t count = ::recv(socket_, chunk, sizeof(chunk), 0);
  // Zero is an orderly close and a negative count an error or the time limit; callers see no
  // difference.
  if (count <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(count));
  return true;
}

std::optional<std::string> LoopbackClient::ReadLine() {
  for (;;) {
    // Searched from the start each time, so a CR and LF that arrive in separate reads are still
    // found together.
    const size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      return line;
    }
    if (!Fill()) return std::nullopt;
  }
}

std::optional<RawResponse> LoopbackClient::ReadResponse(bool headOnly) {
  RawResponse response;
  const auto statusLine = ReadLine();
  // "HTTP/1.1 200" has 12 characters, with the status code at offset 9.
  if (!statusLine || statusLine->size() < 12) return std::nullopt;
  response.statusLine = *statusLine;
  response.status = std::stoi(statusLine->substr(9, 3));
  for (;;) {
    const auto line = ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const size_t colon = line->find(':');
    std::string name = line->substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t valueStart = colon + 1;
    while (valueStart < line->size() && (*line)[valueStart] == ' ') ++valueStart;
    // A repeated header name overwrites the earlier value.
    response.headers[name] = line->substr(valueStart);
  }
  const bool bodyless = headOnly || response.status < 200 || response.status == 204 || response.status == 304;
  const auto length = response.headers.find("content-length");
  // Without a Content-Length the body stays empty, and bytes after the head remain in pending_ for
  // ReadToEnd.
  if (!bodyless && length != response.headers.end()) {
    const size_t wanted = std::stoul(length->second);
    while (pending_.size() < wanted) {
      if (!Fill()) return std::nullopt;
    }
    response.body = pending_.substr(0, wanted);
    pending_.erase(0, wanted);
  }
  return response;
}

std::string LoopbackClient::ReadToEnd() {
  while (Fill()) {
  }
  std::string all;
  // Includes what earlier reads left over, and empties pending_.
  all.swap(pending_);
  return all;
}

std::optional<RawResponse> Exchange(int port, const std::string& request) {
  LoopbackClient client(port);
  if (!client.Send(request)) return std::nullopt;
  return client.ReadResponse();
}

}  // namespace platform::httpapi::testing
