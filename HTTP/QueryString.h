#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace HTTP {

// Decodes "+" to a space and "%" with two hexadecimal characters to their byte, in
// place; returns the new length. A decoded zero byte is an ordinary byte: callers
// use the returned length, never the first zero. A "%" with fewer than two
// characters after it ends the text there; a "%" not followed by a number stays.
size_t UnescapeInPlace(char* text, size_t length);
void UnescapeInPlace(std::string& text);

// Splits "a=1&b&c=%41" into decoded names and values; a repeated name gets its
// values joined (a=1&a=2 gives "12"); a name without "=" gets an empty value.
void ParseQueryString(std::string_view text, std::map<std::string, std::string>& query);

}  // namespace HTTP
