/*
 * Parses media ranges by peeking at and consuming the bytes of a stream, then picks a supported
 * type for them. ParseAccept splits the value at commas and leaves each range to ParseMediaRange,
 * which reads tokens and parameters through the smaller readers. A broken rule sets failbit, while
 * a peek at the end sets only eofbit, so callers can tell a syntax error from a finished value.
 * NegotiateMediaType works on the parsed ranges alone.
 */
#include "HTTP/MediaType.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace HTTP {
namespace {

constexpr char kSpace = ' ';
constexpr char kTab = '\t';

const std::set<char>& Separators() {
  static const std::set<char> separators{'(', ')', '<', '>', '@', ',', ';', ':',    '\\', '"',
                                         '/', '[', ']', '?', '=', '{', '}', kSpace, kTab};
  return separators;
}

bool Good(std::istream& in) { return in.good(); }

// Looks at the next byte; at the end of the input the stream gets its end state.
bool PeekIs(std::istream& in, char wanted) {
  // Good is asked first because a peek on a stream already at its end would set failbit and turn a
  // clean end into an error.
  return Good(in) && in.peek() == std::char_traits<char>::to_int_type(wanted);
}

void Fail(std::istream& in) { in.setstate(std::ios_base::failbit); }

// Reads a "q" value: a decimal number from 0 to 1 with nothing after it.
bool ParseQuality(const std::string& text, double& q) {
  std::istringstream number(text);
  double value = 0;
  number >> value;
  // "0.5" passes, while "0.5x" and "1.5" fail and leave q as it was.
  if (number.fail() || number.peek() != std::char_traits<char>::eof() || value > 1 || value < 0) {
    return false;
  }
  q = value;
  return true;
}

bool IsWildcard(const std::string& text) { return text == "*"; }

// Whether a later matching range describes a type more closely than the best so far.
bool MoreSpecific(const MediaRange& later, const MediaRange& best) {
  if (IsWildcard(best.type) != IsWildcard(later.type)) {
    return IsWildcard(best.type);
  }
  if (IsWildcard(best.subtype) != IsWildcard(later.subtype)) {
    return IsWildcard(best.subtype);
  }
  return later.parameters.size() > best.parameters.size();
}

}  // namespace

bool IsTokenChar(char c) {
  // As signed char, bytes above 127 turn negative (0xE9 is -23), so the one lower bound refuses
  // them along with the control characters.
  const auto byte = static_cast<signed char>(c);
  return byte > 31 && byte != 127 && Separators().count(c) == 0;
}

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ToLowerAscii);
  return text;
}

// Returns the blanks it passed; a folded line break comes back as its space or tab alone, so CR LF
// TAB gives one tab.
std::string SkipLinearWhiteSpace(std::istream& in) {
  std::string skipped;
  while (Good(in)) {
    const int next = in.peek();
    if (next == std::char_traits<char>::eof()) {
      break;
    }
    if (next == kSpace || next == kTab) {
      skipped += static_cast<char>(in.get());
      continue;
    }
    if (next != '\r') {
      break;
    }
    // The CR is gone from here on, so anything but a fold has to fail rather than be handed back.
    in.get();
    // A line break is white space only when folded: CR LF then a space or tab.
    if (!PeekIs(in, '\n')) {
      Fail(in);
      break;
    }
    in.get();
    if (!PeekIs(in, kSpace) && !PeekIs(in, kTab)) {
      Fail(in);
      break;
    }
    skipped += static_cast<char>(in.get());
  }
  return skipped;
}

void ReadToken(std::istream& in, std::string& token) {
  token.clear();
  while (Good(in)) {
    const int next = in.peek();
    if (next == std::char_traits<char>::eof() || !IsTokenChar(static_cast<char>(next))) {
      break;
    }
    token += static_cast<char>(in.get());
  }
  if (token.empty()) {
    Fail(in);
  }
}

// Drops the enclosing quotes but keeps each backslash with the byte it escapes: "a\"b" yields
// a\"b.
void ReadQuotedString(std::istream& in, std::string& text) {
  text.clear();
  if (!PeekIs(in, '"')) {
    Fail(in);
    return;
  }
  in.get();
  bool inPair = false;
  while (Good(in)) {
    const int next = in.peek();
    if (next == std::char_traits<char>::eof()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(next);
    // The byte after a backslash is taken whatever it is up to 127, so an escaped quote does not
    // end the string.
    if (inPair) {
      if (byte > 127) {
        Fail(in);
        return;
      }
      inPair = false;
    } else if (byte == '"') {
      break;
    } else if (byte < 32 || byte == 127) {
      Fail(in);
      return;
    } else if (byte == '\\') {
      inPair = true;
    }
    text += static_cast<char>(in.get());
    if (!inPair) {
      text += SkipLinearWhiteSpace(in);
    }
  }
  if (!PeekIs(in, '"')) {
    Fail(in);
    return;
  }
  in.get();
}

void ParseParameter(std::istream& in, MediaParameter& parameter) {
  parameter.name.clear();
  parameter.value.clear();
  ReadToken(in, parameter.name);
  if (in.fail()) {
    return;
  }
  parameter.name = ToLower(std::move(parameter.name));
  if (!PeekIs(in, '=')) {
    Fail(in);
    return;
  }
  in.get();
  // Remembers the form, so WriteParameter can restore the quotes and RangeMatches can tell x=1
  // from x="1".
  parameter.isToken = !PeekIs(in, '"');
  if (parameter.isToken) {
    ReadToken(in, parameter.value);
  } else {
    ReadQuotedString(in, parameter.value);
  }
}

void ParseMediaRange(std::istream& in, MediaRange& range) {
  // Catches an empty value and a trailing comma, which both make ParseAccept return nothing.
  if (!Good(in)) {
    Fail(in);
    return;
  }
  ReadToken(in, range.type);
  range.type = ToLower(std::move(range.type));
  if (!PeekIs(in, '/')) {
    Fail(in);
    return;
  }
  in.get();
  ReadToken(in, range.subtype);
  range.subtype = ToLower(std::move(range.subtype));
  if (in.fail() || (IsWildcard(range.type) && !IsWildcard(range.subtype))) {
    Fail(in);
    return;
  }
  bool seenQuality = false;
  while (Good(in)) {
    SkipLinearWhiteSpace(in);
    if (!PeekIs(in, ';')) {
      return;
    }
    in.get();
    SkipLinearWhiteSpace(in);
    MediaParameter parameter;
    ParseParameter(in, parameter);
    if (in.fail()) {
      return;
    }
    // In text/html;level=1;q=0.5;x=2 the level goes to parameters, q becomes 0.5 and x goes to
    // extensions, as a second q would.
    if (seenQuality) {
      range.extensions.push_back(std::move(parameter));
    } else if (parameter.name == "q") {
      seenQuality = true;
      if (!ParseQuality(parameter.value, range.q)) {
        Fail(in);
        return;
      }
    } else {
      range.parameters.push_back(std::move(parameter));
    }
  }
}

std::vector<MediaRange> ParseAccept(const std::string& value) {
  std::istringstream in(value);
  std::vector<MediaRange> ranges;
  while (Good(in)) {
    SkipLinearWhiteSpace(in);
    MediaRange range;
    ParseMediaRange(in, range);
    if (in.fail()) {
      return {};
    }
    ranges.push_back(std::move(range));
    SkipLinearWhiteSpace(in);
    if (in.eof() && !in.fail()) {
      return ranges;
    }
    if (!PeekIs(in, ',')) {
      return {};
    }
    in.get();
  }
  return ranges;
}

bool RangeMatches(const MediaType& type, const MediaRange& range) {
  if (!IsWildcard(range.type) && range.type != type.type) {
    return false;
  }
  if (!IsWildcard(range.subtype) && range.subtype != type.subtype) {
    return false;
  }
  // Parameters the range does not name are no obstacle: the type text/html;level=1 matches the
  // range text/html, but the type text/html does not match the range text/html;level=1.
  return std::all_of(range.parameters.begin(), range.parameters.end(), [&](const MediaParameter& wanted) {
    auto found = std::find_if(type.parameters.begin(), type.parameters.end(),
                              [&](const MediaParameter& p) { return p.name == wanted.name; });
    return found != type.parameters.end() && found->isToken == wanted.isToken && found->value == wanted.value;
  });
}

std::optional<MediaType> NegotiateMediaType(const std::vector<MediaType>& supported,
                                            const std::vector<MediaRange>& accepted) {
  const MediaType* chosen = nullptr;
  double chosenQuality = 0;
  for (const MediaType& type : supported) {
    const MediaRange* best = nullptr;
    for (const MediaRange& range : accepted) {
      if (RangeMatches(type, range) && (best == nullptr || MoreSpecific(range, *best))) {
        best = &range;
      }
    }
    // Strictly higher only: a later type of equal quality never wins.
    if (best != nullptr && (chosen == nullptr || best->q > chosenQuality)) {
      chosen = &type;
      chosenQuality = best->q;
    }
  }
  if (chosen == nullptr) {
    return std::nullopt;
  }
  return *chosen;
}

void WriteParameter(std::ostream& out, const MediaParameter& parameter) {
  out << parameter.name << '=';
  if (parameter.isToken) {
    out << parameter.value;
  } else {
    // No escaping here: a value from ReadQuotedString still has its backslashes.
    out << '"' << parameter.value << '"';
  }
}

void WriteMediaType(std::ostream& out, const MediaType& type) {
  out << type.type << '/' << type.subtype;
  for (const MediaParameter& parameter : type.parameters) {
    out << ';';
    WriteParameter(out, parameter);
  }
}

}  // namespace HTTP
