/*
 * Looks headers up by a string_view in whatever ASCII case, without building a std::string key.
 */
#include "HTTP/HeaderMap.h"

#include <algorithm>

#include "HTTP/AsciiCase.h"

namespace HTTP {

bool CaseInsensitiveLess::operator()(std::string_view left, std::string_view right) const {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    // Compared as unsigned, bytes above 127 sort after the ASCII ones even where char is signed.
    return static_cast<unsigned char>(ToLowerAscii(a)) < static_cast<unsigned char>(ToLowerAscii(b));
  });
}

const std::string* FindHeader(const HeaderMap& headers, std::string_view name) {
  auto found = headers.find(name);
  return found == headers.end() ? nullptr : &found->second;
}

}  // namespace HTTP
