#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Splits a "multipart/form-data" body into fields, one or more consecutive
// pieces per named part, its bytes unchanged. The body may come in any number
// of pieces: a part's value goes to the handler as it arrives, and only what
// cannot be told apart yet (a line cut short, the start of what may be a
// boundary) waits for the next piece. A part of type "multipart/mixed" is opened
// and each of its parts is reported under the enclosing part's name.
class MultipartFormParser {
 public:
  MultipartFormParser(RequestBodyHandler& handler, std::string boundary);

  // Takes the next piece of the body, `last` for its final one; returns 0 once
  // the body is known to be malformed.
  int Feed(std::string_view piece, bool last);

 private:
  enum class State {
    kFormError,
    kFormDone,
    kFormStart,
    kPartHeaders,
    kPartCheckMixed,
    kPartValue,
    kPartCleanup,
    kNestedStart,
    kNestedMark,
    kNestedHeaders,
    kNestedValue,
    kNestedCleanup,
  };
  enum class LineState { kLineIdle, kLineOptionalLF, kLineRequired, kLineDash, kLineSecondDash };
  enum class Step { kGoOn, kNeedMore, kFailed };
  enum PartText { kNameText, kContentTypeText, kFileNameText, kTransferEncodingText, kPartTextCount };

  int Run();
  Step NeedMore();
  Step StepLine();
  Step StepState();
  Step MatchBoundary(const std::string& boundary, State next, State afterDashes);
  Step ReadHeaderLine(State next);
  Step ReadValue(const std::string& boundary, State next, State afterDashes);
  Step EnterNestedSection();
  void TakeHeader(std::string_view line);
  void ForgetPartTexts(bool keepMarked);
  Step Fail();
  void Consume(size_t count) {
    buffer_.remove_prefix(count);
    started_ = started_ || count > 0;
  }

  RequestBodyHandler& handler_;
  std::string boundary_;
  std::string nestedBoundary_;
  std::array<std::optional<std::string>, kPartTextCount> partTexts_;
  std::array<bool, kPartTextCount> kept_{};
  std::string_view buffer_;  // what is still to be parsed of the body that came
  std::string waiting_;      // the bytes of earlier pieces that could not be parsed yet
  bool last_ = false;        // buffer_ runs to the body's end
  bool started_ = false;     // something of the body was taken
  State state_ = State::kFormStart;
  LineState lineState_ = LineState::kLineIdle;
  State afterDashes_ = State::kFormDone;
};

}  // namespace HTTP
