#pragma once
// A parsed request head as the layer keeps it, and how it is laid out into a
// caller's buffer as an HTTP_REQUEST.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/httpapi/HttpApi.h"

namespace platform::httpapi {

struct ParsedRequest {
  HTTP_VERB verb = HttpVerbUnparsed;
  std::string unknownVerb;  // the method text when verb is HttpVerbUnknown
  HTTP_VERSION version{1, 1};
  std::string rawUrl;
  // "http://host/path?query" with the offsets and lengths (in UTF-16 units) of its parts.
  std::u16string fullUrl;
  size_t hostOffset = 0, hostLength = 0;
  size_t pathOffset = 0, pathLength = 0;
  size_t queryOffset = 0, queryLength = 0;
  std::array<std::string, HttpHeaderRequestMaximum> knownHeaders;  // empty: absent
  std::vector<std::pair<std::string, std::string>> unknownHeaders;
};

// The bytes an HTTP_REQUEST with all its texts needs.
ULONG RequestLayoutSize(const ParsedRequest& request);

// Lays the request out at buffer, which must hold RequestLayoutSize bytes and
// be aligned for HTTP_REQUEST.
void LayOutRequest(const ParsedRequest& request, HTTP_REQUEST_ID requestId, HTTP_CONNECTION_ID connectionId,
                   PHTTP_REQUEST buffer);

}  // namespace platform::httpapi
