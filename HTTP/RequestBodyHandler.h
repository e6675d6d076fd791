#pragma once

#include <cstddef>
#include <string>

#include "HTTP/Response.h"

namespace HTTP {

// Receives one request's form fields, in body order, then produces the answer.
// A long URL-encoded value arrives as several consecutive fields of one name.
class RequestBodyHandler {
 public:
  virtual ~RequestBodyHandler() = default;
  // False for a handler whose answer does not depend on the body: the server
  // then answers without waiting for the body at all.
  virtual bool TakesBody() const { return true; }
  // The length of the body whose fields follow, told before the first of them.
  virtual void ExpectBody(size_t /*length*/) {}
  virtual void HandleField(std::string name, std::string value) = 0;
  virtual Response Finish() = 0;
};

}  // namespace HTTP
