// Any bytes as a request head, through the HTTP Server API stand-in's parsing
// and cooking into the server's request: nothing crashes, a cooked path always
// starts at the root and never climbs above it, and no zero byte or control
// byte gets into it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HTTP/RequestBuilder.h"
#include "HTTP/fuzz/Require.h"
#include "platform/httpapi/RequestHead.h"

using HTTP::fuzz::Require;

namespace {

bool ClimbsAboveRoot(const std::string& path) {
  return path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
         (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

bool HoldsControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = platform::httpapi::ParseRequestHead(std::string_view(reinterpret_cast<const char*>(data), size),
                                                          "127.0.0.1:1280");
  if (!parsed) return 0;

  // The server's receive buffer: what does not fit is never built.
  alignas(HTTP_REQUEST) static char buffer[4096];
  if (platform::httpapi::RequestLayoutSize(*parsed) > sizeof(buffer)) return 0;
  platform::httpapi::LayOutRequest(*parsed, 1, 1, reinterpret_cast<PHTTP_REQUEST>(buffer));
  HTTP::Request request;
  HTTP::BuildRequest(*reinterpret_cast<PHTTP_REQUEST>(buffer), request);

  Require(!request.path.empty() && request.path.front() == '/');
  Require(!ClimbsAboveRoot(request.path));
  Require(!HoldsControlBytes(request.path));
  Require(!request.method.empty());
  return 0;
}
