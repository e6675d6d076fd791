/*
 * Turns a request target into a raw path and query, and a raw path into its decoded, resolved
 * form. SplitTarget cuts the target in two and decodes neither part. CookPath takes a path through
 * PercentDecode and then ResolveDotSegments. That order matters: an escaped dot or slash has
 * become a plain one before segments are cut, so "/a/%2e%2e/b" ends as "/b".
 */
#include "platform/httpapi/CookedUrl.h"

#include <vector>

namespace platform::httpapi {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a final "%4"
    // is copied as it stands.
    if (byte == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      byte = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    // Tested after decoding, so a raw control byte and an escaped one are refused alike.
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

// Segments after the leading "/", with "." dropped and ".." taking the one
// before it away (none at the root). A path ending in "/", "." or ".." keeps
// a trailing "/".
std::string ResolveDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  bool trailingSlash = false;
  size_t start = 1;  // after the leading "/"
  // "<=" lets a path ending in "/" yield one last empty segment: "/a/" has size 3, and the round
  // at start 3 sets trailingSlash.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailingSlash = last;
    } else if (segment == ".") {
      trailingSlash = last;
    } else if (last && segment.empty()) {
      trailingSlash = true;
    } else {
      // An empty segment in the middle is kept, so "/a//b" stays as it is.
      segments.push_back(segment);
      trailingSlash = false;
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

}  // namespace

std::optional<RequestTarget> SplitTarget(std::string_view target) {
  if (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://") {
    const size_t authority = target.find("//") + 2;
    const size_t pathStart = target.find_first_of("/?", authority);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    if (target.front() == '?') return RequestTarget{"/", std::string(target)};
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return RequestTarget{std::string(target), {}};
  return RequestTarget{std::string(target.substr(0, question)), std::string(target.substr(question))};
}

std::optional<std::string> CookPath(std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  auto decoded = PercentDecode(rawPath);
  if (!decoded) return std::nullopt;
  return ResolveDotSegments(*decoded);
}

}  // namespace platform::httpapi
