#pragma once
// Serves the registered WaveRT endpoints to programs of the rig user on
// <root>/endpoints.sock: a list, and per connection one open pin whose cyclic
// buffer and control block go to the program as shareable files. Closing the
// connection closes the pin. Each connection is served on a thread of its own.

#include <list>
#include <mutex>
#include <thread>

#include "platform/ipc/UnixSocket.h"

namespace kernelhost {

class EndpointServer {
 public:
  EndpointServer();
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  bool IsListening() const { return listen_.IsValid(); }

 private:
  struct Connection {
    platform::FileDescriptor socket;
    std::thread thread;
    bool finished = false;
  };

  void Run();
  void Accept();
  void Serve(Connection& connection);
  void ReapFinished();

  platform::ipc::ListeningSocket listen_;
  platform::FileDescriptor stopRead_;
  platform::FileDescriptor stopWrite_;
  std::mutex connectionsLock_;
  std::list<Connection> connections_;
  std::thread thread_;
};

}  // namespace kernelhost
