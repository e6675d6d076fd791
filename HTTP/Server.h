#pragma once

#include <cstddef>
#include <memory>

#include "HTTP/ProcessorChain.h"

namespace HTTP {

// What one request may make the server hold.
struct ServerLimits {
  // The largest request body read into memory; a longer announced body is
  // answered 413 without being read.
  size_t maxBodyBytes = 64 * 1024 * 1024;
  // What the bodies of all requests in flight, and the form fields made of
  // them until their answers are made, may hold together; a body that would
  // grow past it is answered 503. Bodies grow as their bytes arrive, so an
  // announced length alone claims nothing.
  size_t bodyBudgetBytes = 256 * 1024 * 1024;
  // How many requests may be receiving their bodies at once; one more is
  // answered 503. A body whose bytes are slow to come holds no thread while
  // it waits for them, only its connection and what arrived.
  size_t maxBodyReaders = 1024;
};

// Serves the chain's processors on one TCP port through the HTTP Server API:
// requests are received on the threads of a private pool, one receive pending
// at a time, and each answered on the thread that received it, or, when its
// body was not there at once, on the thread that runs the completion of its
// last bytes. A request is routed on its head alone: its body is read only
// when the handler takes one.
class Server {
 public:
  // Listens from the end of construction; throws std::runtime_error naming the
  // step that failed. Port 0 takes a free port.
  Server(std::shared_ptr<ProcessorChain> chain, int port, ServerLimits limits = {});
  // Stops receiving, releases the pending receive and waits for the requests in progress.
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int GetPort() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace HTTP
