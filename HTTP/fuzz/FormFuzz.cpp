// Any form body under any content type: the input's first line is the
// "Content-Type", the rest the body. Fields never hold more bytes than the body
// and URL-encoded pieces stay within their size.

#include <cstddef>
#include <cstdint>
#include <string>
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
  // The body lives in a buffer of exactly its size, so a read past it is caught.
  const std::vector<char> bytes(body.begin(), body.end());
  const int result = HTTP::ParseFormBody(contentType, handler, bytes.data(), bytes.size());
  Require(result == 0 || result == 1);
  if (body.empty()) {
    Require(result == 1 && handler.fields == 0);
  }
  return 0;
}
