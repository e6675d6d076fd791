/*
 * Turns URL-encoded text into decoded names and values. ParseQueryString cuts at each ampersand
 * and AppendField at the piece's first equals sign; the halves are unescaped only afterwards, so
 * an encoded %26 or %3D becomes data and splits nothing.
 */
#include "HTTP/QueryString.h"

#include <cstdlib>

namespace HTTP {
namespace {

// Two characters read as a base-16 number the way strtoul does (a leading space or
// sign is accepted); false unless both characters are used.
bool ReadEscapedByte(char first, char second, char& byte) {
  const char digits[3] = {first, second, '\0'};
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits, &end, 16);
  // strtoul stops at the first character it cannot use: "4G" leaves end at digits + 1 and is
  // refused, "41" reaches digits + 2.
  if (end != digits + 2) {
    return false;
  }
  byte = static_cast<char>(value & 0xFF);
  return true;
}

void AppendField(std::string_view piece, std::map<std::string, std::string>& query) {
  const size_t equals = piece.find('=');
  std::string name(piece.substr(0, equals));
  UnescapeInPlace(name);
  // The lookup itself creates the entry, so a name without "=" is stored too, and an empty piece,
  // as in "a&&b", adds an empty name.
  std::string& stored = query[name];
  if (equals != std::string_view::npos) {
    std::string value(piece.substr(equals + 1));
    UnescapeInPlace(value);
    stored += value;
  }
}

}  // namespace

size_t UnescapeInPlace(char* text, size_t length) {
  size_t written = 0;
  // written never passes read, so each write lands on bytes already consumed.
  for (size_t read = 0; read < length;) {
    const char c = text[read];
    if (c == '+') {
      text[written++] = ' ';
      ++read;
    } else if (c != '%') {
      text[written++] = c;
      ++read;
    } else if (length - read < 3) {
      break;  // a cut-off escape ends the text
    } else if (char byte; ReadEscapedByte(text[read + 1], text[read + 2], byte)) {
      text[written++] = byte;
      read += 3;
    } else {
      text[written++] = c;
      ++read;
    }
  }
  return written;
}

void UnescapeInPlace(std::string& text) { text.resize(UnescapeInPlace(text.data(), text.size())); }

void ParseQueryString(std::string_view text, std::map<std::string, std::string>& query) {
  while (true) {
    const size_t ampersand = text.find('&');
    AppendField(text.substr(0, ampersand), query);
    if (ampersand == std::string_view::npos) {
      return;
    }
    text.remove_prefix(ampersand + 1);
  }
}

}  // namespace HTTP
