#pragma once

#include <string_view>

namespace platform::httpapi {

// Whether the text is well-formed UTF-8: no overlong forms, surrogates or
// values above U+10FFFF. The layer refuses URLs that are not.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace platform::httpapi
