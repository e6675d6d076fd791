#pragma once

#include <map>
#include <string>
#include <string_view>

namespace HTTP {

// Orders header names by their bytes with only the ASCII letters folded to lower
// case; a name that is a prefix of another sorts first.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const;
};

// One entry per name whatever its case; insertion never replaces an entry.
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// The stored value (not a copy), or nullptr when the header is absent.
const std::string* FindHeader(const HeaderMap& headers, std::string_view name);

}  // namespace HTTP
