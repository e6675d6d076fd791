#pragma once
// Serves the registered WaveRT endpoints and MIDI ports to programs of the rig
// user on <root>/endpoints.sock: lists, and per connection one open pin. A
// WaveRT pin's cyclic buffer and control block go to the program as shareable
// files; a MIDI pin's input comes as time-stamped runs of bytes, its output is
// written by request. Closing the connection closes the pin.

#include "kernelhost/SocketServer.h"

namespace kernelhost {

class KernelHost;

// Programs name an interface by the slot `host` has it in.
class EndpointServer {
 public:
  explicit EndpointServer(KernelHost& host, std::chrono::milliseconds requestTime = SocketServer::kRequestTime);
  bool IsListening() const { return server_.IsListening(); }

 private:
  SocketServer server_;
};

}  // namespace kernelhost
