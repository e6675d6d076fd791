#pragma once

#include <memory>

#include "HTTP/HeldRequestLimit.h"
#include "HTTPServer/InterfaceForwarder.h"

// An interface's forwarder as the web server serves it. The interface may hold
// a request (a datastore poll waits for its next change) and the server's
// thread waits all that while, so every forwarded request takes a place from
// the server's limit of forwarded requests (apart from the long polls' own)
// until its answer has gone: however many a client sends, threads stay for
// every other request. Past the limit the request is answered 503 at once, as
// a list poll is; requests with a body take at most half the places. A
// client's request that changes the interface is refused from its head,
// before a place is taken for its body, when a page of another origin sent it
// (403) or it lacks the interface's password (401). No client may send the
// mark that restarts the interface into its update mode (400).
class HeldForwarder : public InterfaceForwarder {
 public:
  HeldForwarder(std::shared_ptr<HTTP::Processor> forwarder, std::shared_ptr<HTTP::HeldRequestLimit> held)
      : forwarder_(std::move(forwarder)), held_(std::move(held)) {}

  bool CanHandle(const HTTP::Request& request) override { return forwarder_->CanHandle(request); }
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> RestartIntoUpdateMode(HTTP::Request request) override;

 private:
  std::unique_ptr<HTTP::RequestBodyHandler> Forward(HTTP::Request request);

  std::shared_ptr<HTTP::Processor> forwarder_;
  std::shared_ptr<HTTP::HeldRequestLimit> held_;
};
