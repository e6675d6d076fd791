#pragma once

#include <cstddef>
#include <string>

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Splits an "application/x-www-form-urlencoded" or "multipart/form-data" body into
// fields for the handler. Returns 1 when the body was understood as far as it
// went, 0 otherwise; fields delivered before an error stay delivered.
int ParseFormBody(const std::string& contentType, RequestBodyHandler& handler, const char* body, size_t length);

}  // namespace HTTP
