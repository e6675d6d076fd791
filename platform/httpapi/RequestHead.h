#pragma once
// From a request head that Beast's parser accepted to the layer's record of it.

#include <optional>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/httpapi/RequestLayout.h"

namespace platform::httpapi {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The limits every head is read with: kHttpMaximumHeadBytes for the head, and
// none for the body, whose receiver decides how much it takes.
void ApplyHeadLimits(RequestParser& parser);

// Empty when the request is to be refused with 400: a target that is neither
// origin- nor absolute-form, a path that decodes to a control byte or to
// invalid UTF-8, a query that is not UTF-8, or a zero byte in a header. A
// missing or malformed "Host" is replaced by fallbackHost in the cooked URL.
std::optional<ParsedRequest> MakeParsedRequest(const boost::beast::http::request_header<>& head,
                                               std::string_view fallbackHost);

// The same from the bytes of a whole head, parsed under the same limits; empty
// also when the bytes hold no complete, well-formed head.
std::optional<ParsedRequest> ParseRequestHead(std::string_view bytes, std::string_view fallbackHost);

}  // namespace platform::httpapi
