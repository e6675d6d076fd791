#pragma once
// The HTTP side of a simulated interface: its datastore, its HTTP server and
// its end of the HTTP proxy, joined. Command-128 payloads go in through
// HandleCommand; answers come out through the unsolicited-message queue.

#include <cstddef>
#include <string>

#include "hardware/http/AnswerFault.h"
#include "hardware/http/Datastore.h"
#include "hardware/http/InterfaceHttpServer.h"
#include "hardware/http/ProxyEndpoint.h"
#include "hardware/http/UnsolicitedMessageQueue.h"

namespace hardware::http {

class InterfaceHttp {
 public:
  // The datastore starts with the defaults of an interface with this `uid`.
  // Stop feeding commands before destroying it.
  InterfaceHttp(const std::string& uid, UnsolicitedMessageQueue& queue, InterfaceHttpSettings settings = {});

  void HandleCommand(const void* bytes, std::size_t length) { endpoint_.HandleCommand(bytes, length); }
  void InjectFault(AnswerFault fault) { endpoint_.InjectFault(fault); }

  Datastore& datastore() { return datastore_; }
  InterfaceHttpServer& server() { return server_; }

 private:
  Datastore datastore_;
  // Declared before the server so that held answers never outlive it.
  ProxyEndpoint endpoint_;
  InterfaceHttpServer server_;
};

}  // namespace hardware::http
