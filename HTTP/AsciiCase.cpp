/*
 * Compares whole strings, prefixes and substrings of protocol text, folding the ASCII letters of
 * both sides through one shared character test.
 */
#include "HTTP/AsciiCase.h"

#include <algorithm>

namespace HTTP {
namespace {

bool SameIgnoringCase(char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); }

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameIgnoringCase);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

size_t FindIgnoringCase(std::string_view text, std::string_view wanted) {
  auto found = std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), SameIgnoringCase);
  // An empty `wanted` matches at the start, so in an empty text, where begin equals end, the
  // answer is 0 and not npos.
  if (found == text.end() && !wanted.empty()) {
    return std::string_view::npos;
  }
  return static_cast<size_t>(found - text.begin());
}

}  // namespace HTTP
