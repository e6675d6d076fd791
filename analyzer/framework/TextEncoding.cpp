#include "analyzer/framework/TextEncoding.h"

#include "platform/win32/CodePage.h"

namespace Grandel {
namespace {

constexpr char32_t kSequenceOffsets[4] = {0, 0x3080, 0xE2080, 0x3C82080};
constexpr char32_t kUnpaired = 0xFFFFFFFF;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Trailing bytes announced by a lead byte (0 for bytes that cannot lead).
int TrailingCount(unsigned char lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// The well-formed byte sequences of the Unicode standard.
bool IsWellFormed(const unsigned char* sequence, int trailing) {
  const unsigned char lead = sequence[0];
  if (trailing > 3 || (lead >= 0x80 && lead <= 0xC1) || lead > 0xF4) {
    return false;
  }
  if (trailing == 0) {
    return true;
  }
  const unsigned char second = sequence[1];
  switch (lead) {
    case 0xE0: if (second < 0xA0 || second > 0xBF) return false; break;
    case 0xED: if (second < 0x80 || second > 0x9F) return false; break;
    case 0xF0: if (second < 0x90 || second > 0xBF) return false; break;
    case 0xF4: if (second < 0x80 || second > 0x8F) return false; break;
    default: if (second < 0x80 || second > 0xBF) return false; break;
  }
  for (int i = 2; i <= trailing; ++i) {
    if (sequence[i] < 0x80 || sequence[i] > 0xBF) {
      return false;
    }
  }
  return true;
}

// Combines a surrogate pair at units[i]; kUnpaired when the unit at i is unpaired.
// Advances i past what it used.
char32_t NextCodePoint(const char16_t* units, std::size_t count, std::size_t& i) {
  const char16_t unit = units[i];
  if (IsLowSurrogate(unit)) {
    return kUnpaired;
  }
  if (!IsHighSurrogate(unit)) {
    ++i;
    return unit;
  }
  if (i + 1 >= count || !IsLowSurrogate(units[i + 1])) {
    return kUnpaired;
  }
  const char32_t codePoint = ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00) + 0x10000;
  i += 2;
  return codePoint;
}

}  // namespace

// The outputs are sized for the longest result once and cut back at the end,
// so the loops write through a plain pointer.
std::size_t UTF8ToUTF16(const char* text, std::size_t length, std::u16string& out) {
  out.clear();
  out.resize(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  char16_t* const begin = out.data();
  char16_t* target = begin;
  std::size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      *target++ = lead;
      ++i;
      continue;
    }
    const int trailing = TrailingCount(lead);
    if (i + trailing >= length || !IsWellFormed(bytes + i, trailing)) {
      break;
    }
    char32_t codePoint = 0;
    for (int k = 0; k <= trailing; ++k) {
      codePoint = (codePoint << 6) + bytes[i + k];
    }
    codePoint -= kSequenceOffsets[trailing];
    if (codePoint > 0xFFFF) {
      *target++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      *target++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
      *target++ = static_cast<char16_t>(codePoint);
    }
    i += trailing + 1;
  }
  out.resize(static_cast<std::size_t>(target - begin));
  return i;
}

std::size_t UTF16ToUTF8(const char16_t* units, std::size_t count, std::string& out) {
  out.clear();
  out.resize(count * 3);
  char* const begin = out.data();
  char* target = begin;
  std::size_t i = 0;
  while (i < count) {
    if (units[i] < 0x80) {
      *target++ = static_cast<char>(units[i++]);
      continue;
    }
    const char32_t c = NextCodePoint(units, count, i);
    if (c == kUnpaired) {
      break;
    }
    if (c < 0x800) {
      target[0] = static_cast<char>(0xC0 | (c >> 6));
      target[1] = static_cast<char>(0x80 | (c & 0x3F));
      target += 2;
    } else if (c < 0x10000) {
      target[0] = static_cast<char>(0xE0 | (c >> 12));
      target[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      target[2] = static_cast<char>(0x80 | (c & 0x3F));
      target += 3;
    } else {
      target[0] = static_cast<char>(0xF0 | (c >> 18));
      target[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      target[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      target[3] = static_cast<char>(0x80 | (c & 0x3F));
      target += 4;
    }
  }
  out.resize(static_cast<std::size_t>(target - begin));
  return i;
}

std::size_t UTF16ToUTF32(const char16_t* units, std::size_t count, std::u32string& out) {
  out.clear();
  out.reserve(count);
  std::size_t i = 0;
  while (i < count) {
    const char32_t c = NextCodePoint(units, count, i);
    if (c == kUnpaired) {
      break;
    }
    out += c;
  }
  return i;
}

int MacCodePageToWide(const char* bytes, int length, std::u16string& out) {
  out.clear();
  const int needed = MultiByteToWideChar(CP_MACCP, 0, bytes, length, nullptr, 0);
  out.resize(static_cast<std::size_t>(needed > 0 ? needed : 0));
  const int written = needed > 0 ? MultiByteToWideChar(CP_MACCP, 0, bytes, length, out.data(), needed) : 0;
  out.resize(static_cast<std::size_t>(written));
  return written;
}

}  // namespace Grandel
