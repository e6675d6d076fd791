/*
 * Converts between UTF-8 and UTF-16. Utf8ToWide decodes one code point at a time and appends it as
 * one or two units, while the other direction is handed to the base library.
 */
#include "platform/win32/WideString.h"

#include "platform/base/Utf16.h"

namespace platform::win32 {
namespace {

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F3B5 leaves 0xF3B5 here; its top bits give 0xD83C and its low ten bits 0xDFB5.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at `i`, advancing it; U+FFFD for anything malformed.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
  } else {
    return kReplacementCharacter;
  }
  // The mask keeps the lead byte's payload bits. E2 82 AC runs 0x2, 0x82, 0x20AC.
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so E2 82 41 yields U+FFFD and then "A".
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return kReplacementCharacter;
    c = (c << 6) | (byte(i++) & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[extra] || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) return kReplacementCharacter;
  return c;
}

}  // namespace

std::string WideToUtf8(std::u16string_view wide) { return platform::Utf16ToUtf8(wide); }

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // No sequence yields more units than it has bytes, so this is enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    AppendUtf16(out, DecodeUtf8(utf8, i));
  }
  return out;
}

std::size_t WideLength(const WCHAR* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

}  // namespace platform::win32
