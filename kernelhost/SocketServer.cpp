#include "kernelhost/SocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kernelhost {

int SocketServer::Session::PollTimeout() const {
  if (!deadline_) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

SocketServer::SocketServer(const std::filesystem::path& path, std::size_t maxConnections, std::string busyAnswer,
                           Serve serve, std::chrono::milliseconds requestTime)
    : maxConnections_(maxConnections),
      requestTime_(requestTime),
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
  if (!MakePlace()) {
    (void)!send(socket.Get(), busyAnswer_.data(), busyAnswer_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.socket = std::move(socket);
  ++holding_;
  connection.thread = std::thread([this, &connection] { ServeConnection(connection); });
}

bool SocketServer::MakePlace() {
  if (holding_ < maxConnections_) return true;
  for (auto& connection : connections_) {
    if (connection.evicted || connection.finished || connection.served) continue;
    // Its thread sees the end of the connection, in whatever wait it is.
    ::shutdown(connection.socket.Get(), SHUT_RDWR);
    connection.evicted = true;
    --holding_;
    return true;
  }
  return false;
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
  Session session(connection.socket.Get(), stopRead_.Get(), requestTime_, connection.served);
  // The first request is timed from the connection on.
  session.RequestBegun();
  pollfd fds[] = {{connection.socket.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
  int ready;
  do {
    ready = poll(fds, 2, session.PollTimeout());
  } while (ready < 0 && errno == EINTR);
  // A client that has said nothing within the time is dropped unserved.
  if (ready > 0 && !fds[1].revents) serve_(session);
  std::lock_guard guard(connectionsLock_);
  // Closed under the lock: a newcomer's eviction never shuts down a descriptor
  // that has been closed, and perhaps reused.
  connection.socket.Reset();
  if (!connection.evicted) --holding_;
  connection.finished = true;
}

}  // namespace kernelhost
