#pragma once
// UTF-8 and UTF-16 conversion at the boundary of the HTTP layer, whose records
// carry URLs in UTF-16 as the Windows interface does.

#include <optional>
#include <string>
#include <string_view>

namespace platform::httpapi {

// Empty when the text is not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform::httpapi
