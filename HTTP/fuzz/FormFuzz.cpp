// Any form body under any content type: the input's first line is the
// "Content-Type", the rest the body, fed in pieces. Fields never hold more
// bytes than the body and URL-encoded pieces stay within their size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HTTP/AsciiCase.h"
#include "HTTP/FormBody.h"
#include "HTTP/Streamable.h"
#include "HTTP/fuzz/Require.h"

using HTTP::fuzz::Require;

namespace {

class CheckingHandler : public HTTP::RequestBodyHandler {
 public:
  CheckingHandler(size_t maxName, size_t maxValue) : maxName_(maxName), maxValue_(maxValue) {}
  void HandleField(std::string name, std::string value) override {
    Require(name.size() <= maxName_);
    Require(value.size() <= maxValue_);
    ++fields;
  }
  HTTP::Response Finish() override { return HTTP::Response(200, {}, std::make_unique<quvo::EmptyStreamable>(), {}); }
  size_t fields = 0;

 private:
  size_t maxName_;
  size_t maxValue_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string contentType = input.substr(0, lineEnd);
  const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  const bool urlEncoded = HTTP::StartsWithIgnoringCase(contentType, "application/x-www-form-urlencoded");
  CheckingHandler handler(body.size(), urlEncoded ? 512 : body.size());
  // The body lives in buffers of exactly its pieces' sizes, so a read past one
  // is caught; the input's size chooses how it is cut.
  const size_t pieceSize = 1 + size % 64;
  HTTP::FormBodyReader reader(contentType, handler, body.size());
  for (size_t at = 0; at < body.size(); at += pieceSize) {
    const std::string piece = body.substr(at, pieceSize);
    const std::vector<char> bytes(piece.begin(), piece.end());
    reader.Feed(std::string_view(bytes.data(), bytes.size()));
  }
  if (body.empty()) {
    Require(reader.Understood() && handler.fields == 0);
  }
  return 0;
}
