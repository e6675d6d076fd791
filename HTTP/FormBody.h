#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "HTTP/MultipartFormParser.h"
#include "HTTP/RequestBodyHandler.h"
#include "HTTP/UrlEncodedFormParser.h"

namespace HTTP {

// Splits an "application/x-www-form-urlencoded" or "multipart/form-data" body
// into fields for the handler as its pieces arrive, so that the body is never
// held whole beside the fields made of it. Fields delivered before an error
// stay delivered.
class FormBodyReader {
 public:
  // `length` is the whole body's, which its pieces add up to.
  FormBodyReader(const std::string& contentType, RequestBodyHandler& handler, size_t length);

  void Feed(std::string_view piece);
  // False once the body is known to be malformed, or is of neither type.
  bool Understood() const { return understood_; }

 private:
  std::variant<std::monostate, UrlEncodedFormParser, MultipartFormParser> parser_;
  size_t left_;
  bool understood_ = true;
};

}  // namespace HTTP
