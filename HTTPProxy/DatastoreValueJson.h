#pragma once
// The text of the "json" field that writes one datastore value:
// {"value": "<text>"}. The text is escaped as a JSON string, so quotes,
// backslashes and control characters in it cannot change the object; plain
// text (digits, names) comes out exactly as the interface has always seen it.
// Needs only the standard library, like the packet unit.

#include <string>
#include <string_view>

namespace HTTPProxy {

inline constexpr const char* kDatastoreValueField = "json";

std::string DatastoreValueJson(std::string_view text);

}  // namespace HTTPProxy
