#include "kernelhost/SocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kernelhost {

SocketServer::SocketServer(const std::filesystem::path& path, std::size_t maxConnections, std::string busyAnswer,
                           Serve serve, std::chrono::milliseconds firstRequestTime)
    : maxConnections_(maxConnections),
      firstRequestTime_(firstRequestTime),
      busyAnswer_(std::move(busyAnswer)),
      serve_(std::move(serve)),
      listen_(platform::ipc::ListeningSocket::Listen(path)) {
  int pipeEnds[2];
  if (!listen_.IsValid() || pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  stopRead_ = platform::FileDescriptor(pipeEnds[0]);
  stopWrite_ = platform::FileDescriptor(pipeEnds[1]);
  thread_ = std::thread([this] { Run(); });
}

SocketServer::~SocketServer() {
  if (!thread_.joinable()) return;
  // The stop pipe stays readable once written: every connection sees it too.
  char stop = 's';
  (void)!write(stopWrite_.Get(), &stop, 1);
  thread_.join();
  for (auto& connection : connections_) connection.thread.join();
}

void SocketServer::Run() {
  for (;;) {
    pollfd fds[] = {{listen_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    ReapFinished();
    Accept();
  }
}

void SocketServer::Accept() {
  platform::FileDescriptor socket(accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket.IsValid()) return;
  std::lock_guard guard(connectionsLock_);
  // More clients at once than any rig has are refused at once, and told why;
  // the answer fits any socket's buffer, so this thread never waits for it.
  if (connections_.size() >= maxConnections_) {
    (void)!send(socket.Get(), busyAnswer_.data(), busyAnswer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.socket = std::move(socket);
  connection.thread = std::thread([this, &connection] { ServeConnection(connection); });
}

void SocketServer::ReapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard guard(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : finished) connection.thread.join();
}

void SocketServer::ServeConnection(Connection& connection) {
  pollfd fds[] = {{connection.socket.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
  const int timeout = static_cast<int>(firstRequestTime_.count());
  int ready;
  do {
    ready = poll(fds, 2, timeout);
  } while (ready < 0 && errno == EINTR);
  // A client that has said nothing within the time is dropped unserved.
  if (ready > 0 && !fds[1].revents) serve_(connection.socket.Get(), stopRead_.Get());
  connection.socket.Reset();
  std::lock_guard guard(connectionsLock_);
  connection.finished = true;
}

}  // namespace kernelhost
