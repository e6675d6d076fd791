#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HTTP/Processor.h"

// Whether a request's "Host" names this computer: one of its names (the host
// name, its fully qualified name, its ".local" names, "localhost") or one of
// its addresses written out. A page of another site whose name was made to
// point at this computer (DNS rebinding) reaches the service under that site's
// name. An empty host (a request of HTTP/1.0) names whatever the client
// connected to.
bool NamesThisComputer(std::string_view host, const std::vector<std::string>& computerNames);

// This computer's names, in lower case, and its addresses, as NamesThisComputer
// takes them: ".local" names are the host name's and the one the local
// responder announces, which may differ (it was configured so, or renamed the
// computer after a clash on the link).
std::vector<std::string> ComputerNames();

// First in the chain: refuses every request whose "Host" does not name this
// computer, with 421, so no page of another site can read or change anything
// through a browser that was made to come here under that site's name.
class ForeignHostProcessor : public HTTP::Processor {
 public:
  ForeignHostProcessor() : names_(ComputerNames()) {}

  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

  // Looks the names and addresses up again: addresses come and go, and the
  // responder may rename the computer. Slow (it asks the responder); never
  // called where requests wait for it.
  void Refresh();

 private:
  std::mutex mutex_;  // guards names_, read by every request
  std::vector<std::string> names_;
};
