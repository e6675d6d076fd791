#pragma once

#include <memory>

#include "HTTP/Request.h"
#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Shared by all server threads: CanHandle runs under the chain's lock, but Handle
// and the handlers it returns run on many threads at once.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual bool CanHandle(const Request& request) = 0;
  virtual std::unique_ptr<RequestBodyHandler> Handle(Request request) = 0;
};

}  // namespace HTTP
