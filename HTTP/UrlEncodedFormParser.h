#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Splits "name=value&name=value" into fields. Values arrive in pieces of at most
// 512 encoded bytes, each decoded on its own, then one final piece; an escape cut
// by a piece boundary is held back and decoded with the next piece of that value.
class UrlEncodedFormParser {
 public:
  explicit UrlEncodedFormParser(RequestBodyHandler& handler) : handler_(handler) {}

  // Feeds the next bytes; returns 0 once the body is known to be malformed.
  int Feed(std::string_view input);
  // Ends the body, delivering the last piece of a value still open.
  int Finish();

  static constexpr size_t kPieceSize = 512;

 private:
  enum class State { kFormError, kFormDone, kFormStart, kFormValue, kFormExpectLineEnd };

  size_t ReadName(std::string_view input, size_t position);
  size_t ReadValuePiece(std::string_view input, size_t position);

  RequestBodyHandler& handler_;
  State state_ = State::kFormStart;
  std::string name_;
  std::string pendingEscape_;
};

}  // namespace HTTP
