// Any "Accept" value: parsing either gives ranges that write back and negotiate
// cleanly, or an empty list; an error response built from it is always plain text.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "HTTP/ErrorResponse.h"
#include "HTTP/MediaType.h"
#include "HTTP/StreamableReader.h"
#include "HTTP/fuzz/Require.h"

using HTTP::fuzz::Require;

namespace {

const std::vector<HTTP::MediaType>& Supported() {
  static const std::vector<HTTP::MediaType> types{
      {"text", "html", {{"level", "1", true}}},
      {"text", "plain", {}},
      {"application", "json", {{"charset", "utf-8", false}}},
  };
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string accept(reinterpret_cast<const char*>(data), size);
  const auto ranges = HTTP::ParseAccept(accept);
  for (const HTTP::MediaRange& range : ranges) {
    Require(!range.type.empty() && !range.subtype.empty());
    Require(range.q >= 0 && range.q <= 1);
    Require(HTTP::ToLower(range.type) == range.type);
    std::ostringstream written;
    HTTP::WriteMediaType(written, {range.type, range.subtype, range.parameters});
  }
  if (const auto chosen = HTTP::NegotiateMediaType(Supported(), ranges)) {
    Require(!ranges.empty());
  }
  auto response = HTTP::MakeErrorResponse(406, {{"Accept", accept}}, {});
  Require(response.headers.at("Content-Type") == "text/plain");
  Require(quvo::ReadAll(*response.body).bytes == "Unknown Error");
  return 0;
}
