#pragma once

#include <memory>

#include "HTTP/Processor.h"
#include "HTTP/ProcessorChain.h"
#include "HTTP/Server.h"

// One processor chain served by one server on one TCP port. The application
// installs the path rewrite through chain and reads the listening port from
// server; device clients add and remove their forwarders.
class HTTPCore {
 public:
  // Starts serving at once; a server that cannot start throws, and no core exists.
  // Port 0 takes a free port (server.GetPort() tells which).
  explicit HTTPCore(int port, HTTP::ServerLimits limits = {});
  HTTPCore(const HTTPCore&) = delete;
  HTTPCore& operator=(const HTTPCore&) = delete;

  void AddProcessor(std::shared_ptr<HTTP::Processor> processor);
  void RemoveProcessor(std::shared_ptr<HTTP::Processor> processor);

  // Declared in this order so the server stops before the chain is released.
  std::shared_ptr<HTTP::ProcessorChain> chain;
  HTTP::Server server;
};
