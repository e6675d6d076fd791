#pragma once
// From a request head that Beast's parser accepted to the layer's record of it.

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "platform/httpapi/RequestLayout.h"

namespace platform::httpapi {

// Empty when the request is to be refused with 400: a target that is neither
// origin- nor absolute-form, a path that decodes to a control byte or to
// invalid UTF-8, a query that is not UTF-8, or a zero byte in a header. A
// missing or malformed "Host" is replaced by fallbackHost in the cooked URL.
std::optional<ParsedRequest> MakeParsedRequest(const boost::beast::http::request_header<>& head,
                                               std::string_view fallbackHost);

}  // namespace platform::httpapi
