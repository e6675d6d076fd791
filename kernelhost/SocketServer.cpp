#include "kernelhost/SocketServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kernelhost {
namespace {

// A request that came and is not read yet: its connection is about to be served.
bool HasUnread(int socket) {
  int unread = 0;
  return ioctl(socket, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

int SocketServer::Session::PollTimeout() const {
  if (!deadline_) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int SocketServer::Session::Poll(std::span<pollfd> fds) {
  if (!keepsPlace_) offeredSince_ = waitingSince_;
  int ready;
  do {
    ready = poll(fds.data(), fds.size(), PollTimeout());
  } while (ready < 0 && errno == EINTR);
  if (keepsPlace_) return ready;
  Clock::rep offered = waitingSince_;
  // A newcomer that chose this connection has its place, or the connection has it back.
  return offeredSince_.compare_exchange_strong(offered, kNotOffered) ? ready : -1;
}

void SocketServer::Session::AwaitRequest() {
  const Clock::time_point now = Clock::now();
  waitingSince_ = now.time_since_epoch().count();
  if (keepsPlace_) {
    deadline_.reset();
  } else {
    deadline_ = now + requestTime_;
  }
}

void SocketServer::Session::RequestBegun() {
  if (!deadline_) deadline_ = Clock::now() + requestTime_;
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
  for (;;) {
    Connection* longest = nullptr;
    Session::Clock::rep since = Session::kNotOffered;
    for (auto& connection : connections_) {
      const Session::Clock::rep offered = connection.offeredSince;
      if (connection.evicted || connection.finished || offered == Session::kNotOffered || offered == Session::kTaken ||
          HasUnread(connection.socket.Get())) {
        continue;
      }
      if (!longest || offered < since) {
        longest = &connection;
        since = offered;
      }
    }
    if (!longest) return false;
    // Its thread may have taken it back meanwhile: then another is looked for.
    if (!longest->offeredSince.compare_exchange_strong(since, Session::kTaken)) continue;
    // Its thread sees the end of the connection, in whatever wait it is.
    ::shutdown(longest->socket.Get(), SHUT_RDWR);
    longest->evicted = true;
    --holding_;
    return true;
  }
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
  Session session(connection.socket.Get(), stopRead_.Get(), requestTime_, connection.offeredSince);
  // The first request is timed from the connection on.
  session.AwaitRequest();
  serve_(session);
  std::lock_guard guard(connectionsLock_);
  // Closed under the lock: a newcomer's eviction never shuts down a descriptor
  // that has been closed, and perhaps reused.
  connection.socket.Reset();
  if (!connection.evicted) --holding_;
  connection.finished = true;
}

}  // namespace kernelhost
