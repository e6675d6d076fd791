#pragma once
// A listening socket of the kernel host (mode 0600) whose connections are each
// served on a thread of their own, so a client that connects and says nothing
// holds up no other. A request must come whole within the time for a request
// (kRequestTime, unless the host was given another), the first one counted
// from the connection, every other from its first byte: a client that says
// nothing, or begins a request and never ends it, is dropped then. Until its
// first request has come whole, a connection may also lose its place to a
// newcomer that finds every place taken (the one waiting longest goes), so
// clients that connect and say little, however often they come back, never
// lock out the tools; a newcomer finds no place only when every one is held
// by a client that was served, and is given the busy answer before its
// connection is closed, so it can tell a busy host from a missing one. On
// destruction a stop pipe, readable from then on, tells every connection to
// end, and their threads are joined.

#include <atomic>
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
  // One served connection as its protocol reads it.
  class Session {
   public:
    Session(int socket, int stop, std::chrono::milliseconds requestTime, std::atomic<bool>& served)
        : socket_(socket), stop_(stop), requestTime_(requestTime), served_(served) {}

    int Socket() const { return socket_; }
    // Readable once the server stops.
    int Stop() const { return stop_; }
    // The first bytes of a request came: its rest must come by Deadline().
    void RequestBegun() { deadline_ = std::chrono::steady_clock::now() + requestTime_; }
    // A request came whole: the connection keeps its place from now on,
    // however long it waits for the next.
    void RequestCame() {
      deadline_.reset();
      served_ = true;
    }
    // When the request begun must have come whole by; none between requests.
    platform::ipc::Deadline Deadline() const { return deadline_; }
    // What is left of it for a poll: -1 between requests, 0 once it passed.
    int PollTimeout() const;

   private:
    int socket_;
    int stop_;
    std::chrono::milliseconds requestTime_;
    std::atomic<bool>& served_;
    platform::ipc::Deadline deadline_;
  };

  // Serves one connection until it ends or its stop descriptor becomes readable.
  using Serve = std::function<void(Session& session)>;

  static constexpr std::chrono::seconds kRequestTime{10};

  // `busyAnswer`: the bytes a client refused for want of a place reads.
  SocketServer(const std::filesystem::path& path, std::size_t maxConnections, std::string busyAnswer, Serve serve,
               std::chrono::milliseconds requestTime = kRequestTime);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  bool IsListening() const { return listen_.IsValid(); }

 private:
  struct Connection {
    platform::FileDescriptor socket;
    std::thread thread;
    std::atomic<bool> served{false};  // a request came whole
    bool evicted = false;             // under connectionsLock_
    bool finished = false;            // under connectionsLock_
  };

  void Run();
  void Accept();
  // Under connectionsLock_: a place for a newcomer, taken from the connection
  // that has waited longest for its first request when every one is held.
  bool MakePlace();
  void ServeConnection(Connection& connection);
  void ReapFinished();

  std::size_t maxConnections_;
  std::chrono::milliseconds requestTime_;
  std::string busyAnswer_;
  Serve serve_;
  platform::ipc::ListeningSocket listen_;
  platform::FileDescriptor stopRead_;
  platform::FileDescriptor stopWrite_;
  std::mutex connectionsLock_;
  std::list<Connection> connections_;  // in the order they came
  std::size_t holding_ = 0;            // of them, those neither evicted nor finished
  std::thread thread_;
};

}  // namespace kernelhost
