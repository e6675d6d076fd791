#pragma once

#include <functional>
#include <memory>

#include "HTTP/HeaderMap.h"
#include "HTTP/Streamable.h"

namespace HTTP {

// A move-only answer that owns its body. onSent, when set, learns whether the
// send succeeded.
struct Response {
  Response(int status, HeaderMap headers, std::unique_ptr<quvo::Streamable> body, std::function<void(bool)> onSent);
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response() = default;

  int status;
  HeaderMap headers;
  std::unique_ptr<quvo::Streamable> body;
  std::function<void(bool)> onSent;
};

}  // namespace HTTP
