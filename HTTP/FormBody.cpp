#include "HTTP/FormBody.h"

#include <string_view>

#include "HTTP/AsciiCase.h"
#include "HTTP/MultipartFormParser.h"
#include "HTTP/UrlEncodedFormParser.h"

namespace HTTP {
namespace {

constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";
constexpr std::string_view kBoundaryKey = "boundary=";

}  // namespace

int ParseFormBody(const std::string& contentType, RequestBodyHandler& handler, const char* body, size_t length) {
  if (length == 0) {
    return 1;
  }
  const std::string_view bytes(body, length);
  if (StartsWithIgnoringCase(contentType, kUrlEncoded)) {
    UrlEncodedFormParser parser(handler);
    return parser.Feed(bytes) == 0 ? 0 : parser.Finish();
  }
  if (!StartsWithIgnoringCase(contentType, kMultipart)) {
    return 0;
  }
  const size_t key = contentType.find(kBoundaryKey, kMultipart.size());
  if (key == std::string::npos) {
    return 0;
  }
  std::string boundary = contentType.substr(key + kBoundaryKey.size());
  // The shortest body holds the opening and the closing boundary.
  if (boundary.empty() || length < 2 * boundary.size() + 2) {
    return 0;
  }
  return MultipartFormParser(handler, std::move(boundary)).Parse(bytes);
}

}  // namespace HTTP
