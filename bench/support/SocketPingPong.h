#pragma once
// The floor of a request that crosses to another process over a Unix socket
// and is answered there: a forked child answers each request of a fixed size
// with a reply of a fixed size, so a round trip is two wake-ups and nothing
// else. The child keeps the parent's processors and scheduling.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <vector>

#include "platform/ipc/UnixSocket.h"

namespace bench_support {

// A child process; killed and reaped with the object.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) : pid_(fork()) {
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~Child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_;
};

class SocketPingPong {
 public:
  SocketPingPong(std::size_t requestBytes, std::size_t replyBytes)
      : ends_(MakePair()), request_(requestBytes), reply_(replyBytes), child_([this] { Answer(); }) {
    close(ends_[1]);
  }
  ~SocketPingPong() { close(ends_[0]); }
  SocketPingPong(const SocketPingPong&) = delete;
  SocketPingPong& operator=(const SocketPingPong&) = delete;

  // False when the child is gone.
  bool RoundTrip() {
    return platform::ipc::SendAll(ends_[0], request_) && platform::ipc::ReceiveExact(ends_[0], reply_);
  }

 private:
  static std::array<int, 2> MakePair() {
    std::array<int, 2> ends{};
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data());
    return ends;
  }
  void Answer() {
    close(ends_[0]);
    while (platform::ipc::ReceiveExact(ends_[1], request_) && platform::ipc::SendAll(ends_[1], reply_)) {
    }
  }
  std::array<int, 2> ends_;
  std::vector<std::byte> request_;
  std::vector<std::byte> reply_;
  Child child_;
};

}  // namespace bench_support
