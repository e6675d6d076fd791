/*
 * Checks UTF-8 by decoding each sequence and dropping the value, with the same rules as DecodeUtf8
 * in Utf16.cpp; a change to one belongs in the other too. Empty text is well-formed.
 */
#include "platform/httpapi/Utf8.h"

namespace platform::httpapi {

bool IsWellFormedUtf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index++]);
    if (lead < 0x80) continue;
    int continuation;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      continuation = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    for (int i = 0; i < continuation; ++i) {
      // Text that ends inside a sequence, such as a lone E2 82, is refused.
      if (index >= text.size()) return false;
      const auto next = static_cast<unsigned char>(text[index++]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms have valid bit patterns, so they show only here: C1 BF gives 0x7F, below
    // 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace platform::httpapi
