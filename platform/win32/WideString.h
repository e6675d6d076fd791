#pragma once
// UTF-16 (WCHAR) text at the Linux boundary, where everything is UTF-8.
// Unpaired surrogates and malformed UTF-8 become U+FFFD.

#include "platform/base/WindowsTypes.h"

#include <string>
#include <string_view>

namespace platform::win32 {

std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);

// Length of a zero-terminated wide string (0 for null).
std::size_t WideLength(const WCHAR* text);

}  // namespace platform::win32
