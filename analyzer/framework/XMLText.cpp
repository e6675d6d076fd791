/*
 * Converts UTF-16 text to UTF-8 that an XML file may hold. ToXMLUTF8 looks for the first invalid
 * unit; text without one is converted directly, other text goes through a repaired copy.
 */
#include "analyzer/framework/XMLText.h"

#include "analyzer/framework/TextEncoding.h"

namespace Grandel {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates fail here and are judged as pairs by ValidAt; 0xFFFE and 0xFFFF fail too.
bool IsXMLUnit(char16_t unit) {
  return (unit >= 0x20 && unit < 0xD800) || unit == 0x9 || unit == 0xA || unit == 0xD ||
         (unit >= 0xE000 && unit <= 0xFFFD);
}

// The length of the valid character at `i` (1, or 2 for a pair), 0 when invalid.
std::size_t ValidAt(const UString& text, std::size_t i) {
  if (IsXMLUnit(text[i])) {
    return 1;
  }
  return IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]) ? 2 : 0;
}

}  // namespace

std::string ToXMLUTF8(const UString& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = ValidAt(text, i);
    if (length == 0) {
      break;
    }
    i += length;
  }
  std::string out;
  if (i == text.size()) {
    UTF16ToUTF8(text.data(), text.size(), out);
    return out;
  }
  UString cleaned(text, 0, i);
  while (i < text.size()) {
    const std::size_t length = ValidAt(text, i);
    if (length == 0) {
      cleaned += kReplacement;
      // Just one unit is passed over, so in a high surrogate followed by "a" the "a" is tested
      // afresh and kept.
      ++i;
    } else {
      cleaned.append(text, i, length);
      i += length;
    }
  }
  UTF16ToUTF8(cleaned.data(), cleaned.size(), out);
  return out;
}

}  // namespace Grandel
