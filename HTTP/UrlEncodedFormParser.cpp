#include "HTTP/UrlEncodedFormParser.h"

#include <algorithm>
#include <utility>

#include "HTTP/QueryString.h"

namespace HTTP {
namespace {

bool IsValueEnd(char c) { return c == '&' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// How many bytes at the end of a piece start an escape that the piece cuts off.
size_t CutEscapeLength(const std::string& piece) {
  if (!piece.empty() && piece.back() == '%') {
    return 1;
  }
  if (piece.size() >= 2 && piece[piece.size() - 2] == '%') {
    return 2;
  }
  return 0;
}

}  // namespace

int UrlEncodedFormParser::Feed(std::string_view input) {
  size_t position = 0;
  while (position < input.size()) {
    switch (state_) {
      case State::kFormError:
        return 0;
      case State::kFormDone:
        return 1;  // what follows the form's line end is no part of it
      case State::kFormStart:
        position = ReadName(input, position);
        if (state_ == State::kFormStart) {
          return 1;  // the name goes on in later input, or is never completed
        }
        break;
      case State::kFormValue:
        position = ReadValuePiece(input, position);
        break;
      case State::kFormExpectLineEnd:
        if (!IsLineEnd(input[position])) {
          return 0;
        }
        state_ = State::kFormDone;
        return 1;
    }
  }
  return state_ == State::kFormError ? 0 : 1;
}

int UrlEncodedFormParser::Finish() {
  // A line end closes a value that the body's end left open.
  return state_ == State::kFormValue ? Feed("\n") : 1;
}

size_t UrlEncodedFormParser::ReadName(std::string_view input, size_t position) {
  const size_t equals = input.find('=', position);
  name_.append(input.substr(position, equals - position));
  if (equals == std::string_view::npos) {
    return input.size();
  }
  UnescapeInPlace(name_);
  state_ = State::kFormValue;
  return equals + 1;
}

size_t UrlEncodedFormParser::ReadValuePiece(std::string_view input, size_t position) {
  std::string piece = std::exchange(pendingEscape_, {});
  const size_t scanLimit = std::min(input.size(), position + kPieceSize);
  size_t scanEnd = position;
  while (scanEnd < scanLimit && !IsValueEnd(input[scanEnd])) {
    ++scanEnd;
  }
  const bool terminatorFound = scanEnd < scanLimit;
  const size_t taken = std::min(scanEnd - position, kPieceSize - piece.size());
  piece.append(input.substr(position, taken));
  position += taken;
  const bool valueEnds = terminatorFound && position == scanEnd;
  // An escape cut off by the piece's end is completed by the next piece of the
  // same value; at the value's end there is no next piece, so it stays and is
  // dropped by the decoding instead of leaking into the next field.
  if (!valueEnds) {
    const size_t cut = CutEscapeLength(piece);
    pendingEscape_ = piece.substr(piece.size() - cut);
    piece.resize(piece.size() - cut);
  }
  if (piece.empty() && position == input.size()) {
    return position;
  }
  UnescapeInPlace(piece);
  handler_.HandleField(name_, std::move(piece));
  if (valueEnds) {
    if (input[position] == '&') {
      name_.clear();
      state_ = State::kFormStart;
      return position + 1;
    }
    state_ = State::kFormExpectLineEnd;
  }
  return position;
}

}  // namespace HTTP
