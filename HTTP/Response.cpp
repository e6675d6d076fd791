#include "HTTP/Response.h"

#include <utility>

namespace HTTP {

Response::Response(int status, HeaderMap headers, std::unique_ptr<quvo::Streamable> body,
                   std::function<void(bool)> onSent)
    : status(status), headers(std::move(headers)), body(std::move(body)), onSent(std::move(onSent)) {}

// A moved-from response keeps its status but nothing else, so it is never sent
// twice or its callback called twice.
Response::Response(Response&& other) noexcept
    : status(other.status),
      headers(std::exchange(other.headers, {})),
      body(std::move(other.body)),
      onSent(std::exchange(other.onSent, {})) {}

Response& Response::operator=(Response&& other) noexcept {
  status = other.status;
  headers = std::exchange(other.headers, {});
  body = std::move(other.body);
  onSent = std::exchange(other.onSent, {});
  return *this;
}

}  // namespace HTTP
