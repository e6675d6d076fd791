#pragma once

#include <memory>

#include "HTTP/Processor.h"

// What carries requests to one interface as the web server serves it: the
// requests of clients, as a processor of the chain, and the one request this
// service makes of its own, which carries what no client may send.
class InterfaceForwarder : public HTTP::Processor {
 public:
  // Forwards a client's request for the interface's "/servicetype", already
  // let through by the update pages, marked so that the interface restarts
  // into its update mode.
  virtual std::unique_ptr<HTTP::RequestBodyHandler> RestartIntoUpdateMode(HTTP::Request request) = 0;
};
