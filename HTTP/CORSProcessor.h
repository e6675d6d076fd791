#pragma once

#include <memory>

#include "HTTP/Processor.h"

namespace HTTP {

// Makes the wrapped processor's answers readable from other origins: answers the
// browser's "OPTIONS" preflight itself, granting reads alone, and adds the
// cross-origin headers to the rest.
class CORSProcessor : public Processor {
 public:
  explicit CORSProcessor(std::unique_ptr<Processor> inner);
  bool CanHandle(const Request& request) override;
  std::unique_ptr<RequestBodyHandler> Handle(Request request) override;

 private:
  std::unique_ptr<Processor> inner_;
};

// Adds "Access-Control-Allow-Origin: *" and "Access-Control-Expose-Headers" naming
// the headers the response holds now; headers already set keep their values.
void AddCORSHeaders(Response& response);

}  // namespace HTTP
