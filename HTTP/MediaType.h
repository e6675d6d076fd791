#pragma once

// The header grammar's tokens, quoted strings and parameters, "Accept" parsing and
// the choice of a response's media type.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HTTP/AsciiCase.h"

namespace HTTP {

struct MediaParameter {
  std::string name;   // lower case
  std::string value;  // as written; a quoted string keeps its backslashes
  bool isToken = true;
};

struct MediaRange {
  std::string type;     // lower case, "*" for any
  std::string subtype;  // lower case, "*" for any
  double q = 1.0;
  std::vector<MediaParameter> parameters;  // before "q"
  std::vector<MediaParameter> extensions;  // after "q"
};

struct MediaType {
  std::string type;
  std::string subtype;
  std::vector<MediaParameter> parameters;
};

bool IsTokenChar(char c);
std::string ToLower(std::string text);

// Readers report failure through the stream's fail state.
std::string SkipLinearWhiteSpace(std::istream& in);
void ReadToken(std::istream& in, std::string& token);
void ReadQuotedString(std::istream& in, std::string& text);
void ParseParameter(std::istream& in, MediaParameter& parameter);
void ParseMediaRange(std::istream& in, MediaRange& range);

// Any syntax error discards the whole value: the result is then empty.
std::vector<MediaRange> ParseAccept(const std::string& value);

bool RangeMatches(const MediaType& type, const MediaRange& range);
// The supported type with the best quality; ties keep the supported order.
std::optional<MediaType> NegotiateMediaType(const std::vector<MediaType>& supported,
                                            const std::vector<MediaRange>& accepted);

void WriteParameter(std::ostream& out, const MediaParameter& parameter);
void WriteMediaType(std::ostream& out, const MediaType& type);

}  // namespace HTTP
