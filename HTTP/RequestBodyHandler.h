#pragma once

#include <string>

#include "HTTP/Response.h"

namespace HTTP {

// Receives one request's form fields, in body order, then produces the answer.
// A long URL-encoded value arrives as several consecutive fields of one name.
class RequestBodyHandler {
 public:
  virtual ~RequestBodyHandler() = default;
  virtual void HandleField(std::string name, std::string value) = 0;
  virtual Response Finish() = 0;
};

}  // namespace HTTP
