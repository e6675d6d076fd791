/*
 * Builds and cuts the text that lists are made of. JsonEscape walks its input one UTF-8 character
 * at a time, with CharacterLength judging each and EscapeOf replacing the ones JSON forbids.
 * Unchanged stretches are copied in one piece. The split functions are independent of this and do
 * no checking of the characters.
 */
#include "HTTPServer/JsonText.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0 when none begins there.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  // `at` must lie inside the text. Bytes are read as unsigned, since a plain char may be negative
  // from 0x80 on.
  const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length;
  std::uint32_t value;
  std::uint32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // Checked before the following bytes are read, so a character cut off at the end of the text is
  // refused.
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t index = at + 1; index < at + length; ++index) {
    if (byte(index) < 0x80 || byte(index) > 0xBF) {
      return 0;
    }
    value = (value << 6) | (byte(index) & 0x3F);
  }
  // Refuses a value written in more bytes than it needs, one past the end of Unicode, and
  // surrogates. E2 82 AC gives 0x20AC and passes; E0 80 AF gives 0x2F, below 0x800, and ED A0 80
  // gives 0xD800, so both are refused.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// The escape of a character that JSON does not allow as it is; empty for the others.
std::string EscapeOf(unsigned char character) {
  switch (character) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (character >= 0x20) {
    return {};
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04X", character);
  return escaped;
}

}  // namespace

std::string JsonEscape(const std::string& text, std::string json) {
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = CharacterLength(text, at);
    if (length == 0) {
      break;
    }
    if (length == 1) {
      const std::string escape = EscapeOf(static_cast<unsigned char>(text[at]));
      if (!escape.empty()) {
        // Copies the stretch before the escaped character, then its escape. For a"b this appends a
        // and \" and restarts the stretch at b, which the last append adds.
        json.append(text, runStart, at - runStart).append(escape);
        runStart = at + 1;
      }
    }
    at += length;
  }
  // After a stop at a malformed byte, `at` points to that byte, so everything before it is still
  // copied.
  return json.append(text, runStart, at - runStart);
}

std::vector<std::string> SplitString(std::string text, char delimiter) {
  std::istringstream stream(std::move(text));
  std::vector<std::string> pieces;
  // Empty pieces at the start or in the middle are kept: "a::b" gives "a", "" and "b". The
  // moved-from `piece` can be reused because getline clears it first.
  for (std::string piece; std::getline(stream, piece, delimiter);) {
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<std::string> SplitUidList(std::string text) { return SplitString(std::move(text), ':'); }
