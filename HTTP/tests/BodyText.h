#pragma once

#include <string>

#include "HTTP/Response.h"
#include "HTTP/StreamableReader.h"

namespace HTTP::testing {

// The whole body of a response, as a client would receive it.
inline std::string BodyText(Response& response) {
  return response.body ? quvo::ReadAll(*response.body).bytes : std::string();
}

inline Response TextResponse(int status, HeaderMap headers, std::string text) {
  return Response(status, std::move(headers), std::make_unique<quvo::FullStringStreamable>(std::move(text)), {});
}

}  // namespace HTTP::testing
