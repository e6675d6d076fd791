#pragma once
// Serves the registered WaveRT endpoints to programs of the rig user on
// <root>/endpoints.sock: a list, and per connection one open pin whose cyclic
// buffer and control block go to the program as shareable files. Closing the
// connection closes the pin.

#include "kernelhost/SocketServer.h"

namespace kernelhost {

class EndpointServer {
 public:
  EndpointServer();
  bool IsListening() const { return server_.IsListening(); }

 private:
  SocketServer server_;
};

}  // namespace kernelhost
