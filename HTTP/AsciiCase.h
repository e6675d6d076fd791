#pragma once

// Case folding for protocol text: only the ASCII letters fold, so bytes from 128
// to 255 (UTF-8 and binary data) are never touched or handed to tolower.

#include <cstddef>
#include <string_view>

namespace HTTP {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
// Position of the first occurrence of wanted in text, or npos.
size_t FindIgnoringCase(std::string_view text, std::string_view wanted);

}  // namespace HTTP
