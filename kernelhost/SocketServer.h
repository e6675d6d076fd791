#pragma once
// A listening socket of the kernel host (mode 0600) whose connections are each
// served on a thread of their own, so a client that connects and says nothing
// holds up no other. A connection that waits for a request must have it whole
// within the time for a request (kRequestTime, unless the host was given
// another), counted from the connection or from its last answer; until then it
// may also lose its place to a newcomer that finds every place taken (the one
// waiting longest goes). So clients that connect and say little, served before
// or not, however often they come back, never lock out the tools. Only a
// connection that holds something for as long as it lasts (an open pin) keeps
// its place between requests without a deadline; its requests are timed from
// their first byte. A newcomer finds no place only when every one is being
// served or held so, and is given the busy answer before its connection is
// closed, so it can tell a busy host from a missing one. On destruction a stop
// pipe, readable from then on, tells every connection to end, and their
// threads are joined.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/ipc/UnixSocket.h"

namespace kernelhost {

class SocketServer {
 public:
  // One served connection as its protocol reads it.
  class Session {
   public:
    using Clock = std::chrono::steady_clock;

    // `offeredSince`: while its thread waits for bytes, when the connection
    // began to wait for a request (it may lose its place then), else
    // kNotOffered; kTaken once a newcomer took its place.
    Session(int socket, int stop, std::chrono::milliseconds requestTime, std::atomic<Clock::rep>& offeredSince)
        : socket_(socket), stop_(stop), requestTime_(requestTime), offeredSince_(offeredSince) {}

    static constexpr Clock::rep kNotOffered = std::numeric_limits<Clock::rep>::max();
    static constexpr Clock::rep kTaken = std::numeric_limits<Clock::rep>::min();

    int Socket() const { return socket_; }
    // Readable once the server stops.
    int Stop() const { return stop_; }
    // Waits as poll does until one of `fds` is ready or the time for the
    // request awaited has passed (0). Meanwhile a connection that does not
    // keep its place offers it to newcomers; -1 once a newcomer took it.
    // Reading and serving after it go on without a newcomer taking the place.
    int Poll(std::span<pollfd> fds);
    // The connection waits for its next request, which must come whole by
    // the time for a request; one that keeps its place waits without a deadline.
    void AwaitRequest();
    // The first bytes of a request came: a connection that keeps its place
    // must have the rest within the time for a request.
    void RequestBegun();
    // The connection holds something as long as it lasts: from now on it
    // keeps its place however long it waits for its next request.
    void KeepPlace() { keepsPlace_ = true; }

   private:
    // What is left of the time for a poll: -1 without one, 0 once it passed.
    int PollTimeout() const;

    int socket_;
    int stop_;
    std::chrono::milliseconds requestTime_;
    std::atomic<Clock::rep>& offeredSince_;
    Clock::rep waitingSince_ = 0;
    bool keepsPlace_ = false;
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
    // See Session.
    std::atomic<Session::Clock::rep> offeredSince{Session::kNotOffered};
    bool evicted = false;   // under connectionsLock_
    bool finished = false;  // under connectionsLock_
  };

  void Run();
  void Accept();
  // Under connectionsLock_: a place for a newcomer, taken from the connection
  // that has waited longest for a request (not one whose request has come)
  // when every one is held.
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
