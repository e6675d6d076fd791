#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "HTTP/RequestBodyHandler.h"

namespace HTTP {

// Splits a "multipart/form-data" body held whole in memory into one field per
// named part, its bytes unchanged. A part of type "multipart/mixed" is opened and
// each of its parts is reported under the enclosing part's name.
class MultipartFormParser {
 public:
  MultipartFormParser(RequestBodyHandler& handler, std::string boundary);

  // Runs over the whole body once; returns 0 when it is malformed.
  int Parse(std::string_view body);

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

  Step StepLine();
  Step StepState();
  Step MatchBoundary(const std::string& boundary, State next, State afterDashes);
  Step ReadHeaderLine(State next);
  Step ReadValue(const std::string& boundary, State next, State afterDashes);
  Step EnterNestedSection();
  void TakeHeader(std::string_view line);
  void ForgetPartTexts(bool keepMarked);
  Step Fail();
  void Consume(size_t count) { buffer_.remove_prefix(count); }

  RequestBodyHandler& handler_;
  std::string boundary_;
  std::string nestedBoundary_;
  std::array<std::optional<std::string>, kPartTextCount> partTexts_;
  std::array<bool, kPartTextCount> kept_{};
  std::string_view buffer_;
  size_t capacity_ = 0;
  State state_ = State::kFormStart;
  LineState lineState_ = LineState::kLineIdle;
  State afterDashes_ = State::kFormDone;
};

}  // namespace HTTP
