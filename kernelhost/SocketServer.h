#pragma once
// A listening socket of the kernel host (mode 0600) whose connections are each
// served on a thread of their own, so a client that connects and says nothing
// holds up no other. Such a client is dropped once the time for its first
// request (kFirstRequestTime, unless the host was given another) has passed
// without a byte from it, so a few of them cannot take every place for good; a
// client that finds every place taken is given the busy answer before its
// connection is closed, so it can tell a busy host from a missing one. On
// destruction a stop pipe, readable from then on, tells every connection to
// end, and their threads are joined.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/UnixSocket.h"

namespace kernelhost {

class SocketServer {
 public:
  // Serves one connection until it ends or `stop` (a descriptor to poll beside it) becomes readable.
  using Serve = std::function<void(int fd, int stop)>;

  static constexpr std::chrono::seconds kFirstRequestTime{10};

  // `busyAnswer`: the bytes a client refused for want of a place reads.
  SocketServer(const std::filesystem::path& path, std::size_t maxConnections, std::string busyAnswer, Serve serve,
               std::chrono::milliseconds firstRequestTime = kFirstRequestTime);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  bool IsListening() const { return listen_.IsValid(); }

 private:
  struct Connection {
    platform::FileDescriptor socket;
    std::thread thread;
    bool finished = false;
  };

  void Run();
  void Accept();
  void ServeConnection(Connection& connection);
  void ReapFinished();

  std::size_t maxConnections_;
  std::chrono::milliseconds firstRequestTime_;
  std::string busyAnswer_;
  Serve serve_;
  platform::ipc::ListeningSocket listen_;
  platform::FileDescriptor stopRead_;
  platform::FileDescriptor stopWrite_;
  std::mutex connectionsLock_;
  std::list<Connection> connections_;
  std::thread thread_;
};

}  // namespace kernelhost
