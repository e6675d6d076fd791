#pragma once
// The wire names of the known header slots of requests and responses.

#include <string_view>

#include "platform/httpapi/HttpApi.h"

namespace platform::httpapi {

// The request slot of a header name (any case), or -1 when it has none.
int RequestHeaderSlot(std::string_view name);

// The wire name of a response slot, 0 to HttpHeaderResponseMaximum - 1.
std::string_view ResponseHeaderName(int slot);

}  // namespace platform::httpapi
