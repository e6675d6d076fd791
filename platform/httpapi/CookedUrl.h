#pragma once
// How the layer turns a request target into the parts of its cooked URL.

#include <optional>
#include <string>
#include <string_view>

namespace platform::httpapi {

struct RequestTarget {
  std::string path;   // as sent, not yet decoded
  std::string query;  // "?" and what follows, as sent; empty without "?"
};

// Splits an origin-form ("/a?b") or absolute-form ("http://host/a?b") target;
// empty for any other form.
std::optional<RequestTarget> SplitTarget(std::string_view target);

// Percent-decodes the path and resolves its "." and ".." segments so that it
// never rises above "/". Empty (refused) when it decodes to a control byte, a
// zero byte above all, which later processing would take for the text's end.
// A "%" without two hexadecimal digits after it stays as it is.
std::optional<std::string> CookPath(std::string_view rawPath);

}  // namespace platform::httpapi
