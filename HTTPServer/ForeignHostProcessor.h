#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HTTP/Processor.h"

// Whether a request's "Host" names this computer: one of its names (the host
// name, its fully qualified name, "localhost"), a link-local ".local" name (the
// local responder may have named this computer otherwise), or an address
// written out. A page of another site whose name was made to point at
// this computer (DNS rebinding) reaches the service under that site's name;
// an address cannot be pointed anywhere else. An empty host (a request of
// HTTP/1.0) names whatever the client connected to.
bool NamesThisComputer(std::string_view host, const std::vector<std::string>& computerNames);

// This computer's names, in lower case, as NamesThisComputer takes them.
std::vector<std::string> ComputerNames();

// First in the chain: refuses every request whose "Host" does not name this
// computer, with 421, so no page of another site can read or change anything
// through a browser that was made to come here under that site's name.
class ForeignHostProcessor : public HTTP::Processor {
 public:
  ForeignHostProcessor() : names_(ComputerNames()) {}

  bool CanHandle(const HTTP::Request& request) override;
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

 private:
  const std::vector<std::string> names_;
};
