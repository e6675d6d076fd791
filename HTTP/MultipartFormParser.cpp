/*
 * Cuts a multipart form body, given in pieces of whatever size, into named values for a
 * RequestBodyHandler. Feed puts the bytes left from the last call before the new piece, and Run
 * steps two state machines over them: StepLine eats line ends and closing dashes, while StepState
 * matches boundaries, collects header texts and passes values on. A multipart/mixed part opens a
 * nested section with its own boundary, whose parts keep the outer name. The pieces must come in
 * body order, the final one marked as last, and after an error further calls return 0.
 */
#include "HTTP/MultipartFormParser.h"

#include <algorithm>

#include "HTTP/AsciiCase.h"

namespace HTTP {
namespace {

constexpr std::string_view kDashes = "--";
constexpr std::string_view kLineEndDashes = "\r\n--";
constexpr std::string_view kDisposition = "Content-disposition: ";
constexpr std::string_view kContentType = "Content-type: ";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding: ";
constexpr std::string_view kMixed = "multipart/mixed";
constexpr std::string_view kBoundaryKey = "boundary=";

// The quoted value of key="..." in a disposition; the key counts only at the start
// or after a space, so "name" inside "filename" is not taken for it.
std::optional<std::string> QuotedValue(std::string_view text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const size_t equals = at + key.size();
    const bool counts = (at == 0 || text[at - 1] == ' ') && equals < text.size() && text[equals] == '=';
    if (!counts) {
      continue;
    }
    const size_t open = equals + 1;
    if (open >= text.size() || text[open] != '"') {
      return std::nullopt;
    }
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(text.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

}  // namespace

MultipartFormParser::MultipartFormParser(RequestBodyHandler& handler, std::string boundary)
    : handler_(handler), boundary_(std::move(boundary)) {}

int MultipartFormParser::Feed(std::string_view piece, bool last) {
  if (state_ == State::kFormError) {
    return 0;
  }
  if (!waiting_.empty()) {
    waiting_.append(piece);
    // Set after the append, which may move the string's storage. buffer_ then looks into waiting_
    // or into the caller's bytes, and is emptied before Feed returns so that it never outlives
    // them.
    piece = waiting_;
  }
  buffer_ = piece;
  last_ = last;
  const int result = Run();
  // What is left is never more than a line or a boundary's length, and the
  // waiting bytes are replaced only after the parse no longer looks at them.
  std::string rest(buffer_);
  waiting_ = std::move(rest);
  buffer_ = {};
  return result;
}

int MultipartFormParser::Run() {
  bool changed = true;
  while (!buffer_.empty() && changed) {
    const size_t before = buffer_.size();
    const State stateBefore = state_;
    const LineState lineBefore = lineState_;
    Step step = StepLine();
    // StepLine returns kGoOn both when idle and after eating something, so only an unchanged round
    // goes on to StepState. After a change the loop first checks again that the buffer is not
    // empty, which front() in StepLine depends on.
    if (step == Step::kGoOn && lineState_ == lineBefore && buffer_.size() == before) {
      step = StepState();
    }
    if (step == Step::kFailed) {
      return 0;
    }
    if (step == Step::kNeedMore) {
      break;
    }
    // A round that moved nothing would repeat forever, so it ends the loop.
    changed = buffer_.size() != before || state_ != stateBefore || lineState_ != lineBefore;
  }
  // Says only that no error was met; the form may still be incomplete.
  return 1;
}

// More bytes are needed than the buffer holds: the next piece may bring them,
// but a body that ends, or one whose very beginning is too short, is malformed.
MultipartFormParser::Step MultipartFormParser::NeedMore() {
  if (last_ && !started_) {
    return Fail();
  }
  return Step::kNeedMore;
}

MultipartFormParser::Step MultipartFormParser::Fail() {
  state_ = State::kFormError;
  return Step::kFailed;
}

// Line ends and the "--" after a boundary are eaten before the state sees the
// buffer. Each branch falls through to the stricter one when its byte is not there.
MultipartFormParser::Step MultipartFormParser::StepLine() {
  const char first = buffer_.front();
  switch (lineState_) {
    case LineState::kLineIdle:
      return Step::kGoOn;
    case LineState::kLineSecondDash:
      if (first != '-') {
        state_ = State::kFormError;
        return Step::kGoOn;  // the state step reports it
      }
      Consume(1);
      lineState_ = LineState::kLineRequired;
      // Replaces the state that MatchBoundary or ReadValue set for a further part, since the two
      // dashes close the section.
      state_ = afterDashes_;
      return Step::kGoOn;
    case LineState::kLineOptionalLF:
      if (first == '\n') {
        Consume(1);
        lineState_ = LineState::kLineIdle;
        return Step::kGoOn;
      }
      [[fallthrough]];
    case LineState::kLineDash:
      if (first == '-') {
        Consume(1);
        lineState_ = LineState::kLineSecondDash;
        return Step::kGoOn;
      }
      [[fallthrough]];
    case LineState::kLineRequired:
      if (first == '\r' && buffer_.size() > 1 && buffer_[1] == '\n') {
        Consume(2);
        lineState_ = LineState::kLineIdle;
      } else if (first == '\r') {
        // The CR may be the piece's last byte; an LF that opens the next piece then still belongs
        // to this line end.
        Consume(1);
        lineState_ = LineState::kLineOptionalLF;
      } else if (first == '\n') {
        Consume(1);
        lineState_ = LineState::kLineIdle;
      } else {
        lineState_ = LineState::kLineIdle;
        return Fail();
      }
      return Step::kGoOn;
  }
  return Step::kGoOn;
}

MultipartFormParser::Step MultipartFormParser::StepState() {
  switch (state_) {
    case State::kFormError:
      return Step::kFailed;
    case State::kFormDone:
      // Reached when bytes follow the closing boundary's line end; a body may not go on there.
      return Fail();
    case State::kFormStart:
      return MatchBoundary(boundary_, State::kPartHeaders, State::kFormDone);
    case State::kPartHeaders:
      return ReadHeaderLine(State::kPartCheckMixed);
    case State::kPartCheckMixed:
      if (partTexts_[kContentTypeText] && StartsWithIgnoringCase(*partTexts_[kContentTypeText], kMixed)) {
        return EnterNestedSection();
      }
      state_ = State::kPartValue;
      return Step::kGoOn;
    case State::kPartValue:
      return ReadValue(boundary_, State::kPartCleanup, State::kFormDone);
    case State::kPartCleanup:
      ForgetPartTexts(false);
      state_ = State::kPartHeaders;
      return Step::kGoOn;
    case State::kNestedStart:
      // An empty boundary would match any two dashes.
      if (nestedBoundary_.empty()) {
        return Fail();
      }
      return MatchBoundary(nestedBoundary_, State::kNestedMark, State::kFormStart);
    case State::kNestedMark:
      // Marks the texts the outer part gave. With name="files" outside and a filename in each
      // nested part, the name stays for all of them while kNestedCleanup clears the filename in
      // between.
      for (size_t text = 0; text < kPartTextCount; ++text) {
        kept_[text] = partTexts_[text].has_value();
      }
      state_ = State::kNestedHeaders;
      return Step::kGoOn;
    case State::kNestedHeaders:
      return ReadHeaderLine(State::kNestedValue);
    case State::kNestedValue:
      return ReadValue(nestedBoundary_, State::kNestedCleanup, State::kFormStart);
    case State::kNestedCleanup:
      ForgetPartTexts(true);
      state_ = State::kNestedHeaders;
      return Step::kGoOn;
  }
  return Fail();
}

MultipartFormParser::Step MultipartFormParser::EnterNestedSection() {
  std::string_view contentType = *partTexts_[kContentTypeText];
  const size_t key = contentType.find(kBoundaryKey);
  if (key == std::string_view::npos) {
    return Fail();
  }
  nestedBoundary_ = std::string(contentType.substr(key + kBoundaryKey.size()));
  // TakeHeader fills only empty texts, so without this the nested parts could not bring their own
  // content type.
  partTexts_[kContentTypeText].reset();
  state_ = State::kNestedStart;
  return Step::kGoOn;
}

MultipartFormParser::Step MultipartFormParser::MatchBoundary(const std::string& boundary, State next,
                                                             State afterDashes) {
  // Waiting comes before comparing, because a partial boundary would count as a wrong one: for
  // "AaB" 5 bytes are needed.
  if (buffer_.size() < boundary.size() + kDashes.size()) {
    return NeedMore();
  }
  if (buffer_.substr(0, kDashes.size()) != kDashes || buffer_.substr(kDashes.size(), boundary.size()) != boundary) {
    return Fail();  // nothing may stand before a boundary
  }
  Consume(kDashes.size() + boundary.size());
  lineState_ = LineState::kLineDash;
  state_ = next;
  afterDashes_ = afterDashes;
  return Step::kGoOn;
}

MultipartFormParser::Step MultipartFormParser::ReadHeaderLine(State next) {
  const size_t lineEnd = buffer_.find_first_of("\r\n");
  if (lineEnd == std::string_view::npos) {
    return NeedMore();
  }
  // The blank line that ends the headers stays in the buffer; kLineRequired makes StepLine eat it
  // before the next state sees the value.
  if (lineEnd == 0) {
    state_ = next;
    lineState_ = LineState::kLineRequired;
    return Step::kGoOn;
  }
  if (buffer_[lineEnd] == '\r') {
    lineState_ = LineState::kLineOptionalLF;
  }
  TakeHeader(buffer_.substr(0, lineEnd));
  // For CR LF this takes just the CR; kLineOptionalLF lets StepLine take the LF, even from the
  // next piece.
  Consume(lineEnd + 1);
  return Step::kGoOn;
}

void MultipartFormParser::TakeHeader(std::string_view line) {
  if (StartsWithIgnoringCase(line, kDisposition)) {
    const std::string_view parameters = line.substr(kDisposition.size());
    // The first value found wins, so in a nested part the outer name stands.
    if (!partTexts_[kNameText]) {
      partTexts_[kNameText] = QuotedValue(parameters, "name");
    }
    if (!partTexts_[kFileNameText]) {
      partTexts_[kFileNameText] = QuotedValue(parameters, "filename");
    }
    return;
  }
  const std::pair<PartText, std::string_view> keys[] = {{kContentTypeText, kContentType},
                                                        {kTransferEncodingText, kTransferEncoding}};
  for (const auto& [text, key] : keys) {
    if (partTexts_[text]) {
      continue;
    }
    const size_t at = FindIgnoringCase(line, key);
    if (at != std::string_view::npos) {
      partTexts_[text] = std::string(line.substr(at + key.size()));
      return;
    }
  }
}

MultipartFormParser::Step MultipartFormParser::ReadValue(const std::string& boundary, State next, State afterDashes) {
  // The line end before the boundary belongs to the delimiter, so it is not part of the value.
  const std::string delimiter = std::string(kLineEndDashes) + boundary;
  const size_t at = buffer_.find(delimiter);
  if (at == std::string_view::npos && !last_) {
    // The value goes on in the next piece; its end here may be the start of the
    // delimiter, so that much waits.
    const size_t sure = buffer_.size() - std::min(buffer_.size(), delimiter.size() - 1);
    // With boundary "AaB" the delimiter has 7 bytes and the last 6 wait: of 10 bytes 4 are passed
    // on, and of 6 or fewer none.
    if (sure == 0) {
      return Step::kNeedMore;
    }
    if (partTexts_[kNameText]) {
      // A long value arrives in several calls under one name, so the handler has to put the
      // fragments together.
      handler_.HandleField(*partTexts_[kNameText], std::string(buffer_.substr(0, sure)));
    }
    Consume(sure);
    return Step::kNeedMore;
  }
  // Without a delimiter the position is npos and substr takes the whole buffer; a delimiter at 0
  // gives an empty value.
  const std::string_view value = buffer_.substr(0, at);
  // A part without a name has nowhere to go: it is skipped.
  if (partTexts_[kNameText]) {
    handler_.HandleField(*partTexts_[kNameText], std::string(value));
  }
  if (at == std::string_view::npos) {
    Consume(buffer_.size());  // the last part runs to the body's end
    return Step::kGoOn;
  }
  Consume(at + delimiter.size());
  lineState_ = LineState::kLineDash;
  state_ = next;
  afterDashes_ = afterDashes;
  return Step::kGoOn;
}

void MultipartFormParser::ForgetPartTexts(bool keepMarked) {
  for (size_t text = 0; text < kPartTextCount; ++text) {
    if (!keepMarked || !kept_[text]) {
      partTexts_[text].reset();
    }
  }
  // Between nested parts the marks and the nested boundary must last, because the next nested part
  // still needs them.
  if (!keepMarked) {
    kept_.fill(false);
    nestedBoundary_.clear();
  }
}

}  // namespace HTTP
