#pragma once
// From an HTTP::Response's headers to the HTTP Server API's response record.

#include <map>
#include <string>
#include <vector>

#include "HTTP/HeaderMap.h"
#include "platform/httpapi/HttpApi.h"

namespace HTTP {

// Header name (exact spelling) to the API's known-response-header slot.
const std::map<std::string, int>& ResponseHeaderIds();

// Fills the known slots and the unknown list of record; unknown keeps the
// entries that record points to, and headers must outlive both.
void FillResponseHeaders(const HeaderMap& headers, HTTP_RESPONSE& record, std::vector<HTTP_UNKNOWN_HEADER>& unknown);

}  // namespace HTTP
