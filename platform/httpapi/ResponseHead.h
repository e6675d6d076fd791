#pragma once
// The head of a response as it goes on the wire.

#include <optional>
#include <string>

#include "platform/httpapi/HttpApi.h"

namespace platform::httpapi {

struct ResponseFraming {
  bool hasBody;       // false for 1xx, 204 and 304: no length, no body bytes
  size_t bodyLength;  // the entity chunks' bytes
  bool keepAlive;
};

// Whether the status of a response allows a body at all.
bool StatusAllowsBody(USHORT status);

// The status line and header fields, ending with the empty line. The
// response's own "Content-Length", "Transfer-Encoding", "Connection" and
// "Keep-Alive" give way to the layer's framing. Empty when the response is
// refused: a status outside 100..999, a header name that is not a token, or a
// reason or header value holding CR, LF or a zero byte.
std::optional<std::string> MakeResponseHead(const HTTP_RESPONSE& response, const ResponseFraming& framing);

}  // namespace platform::httpapi
