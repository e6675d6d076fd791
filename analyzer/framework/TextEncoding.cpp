#include "analyzer/framework/TextEncoding.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/win32/CodePage.h"

namespace Grandel {
namespace {

constexpr char32_t kUnpaired = 0xFFFFFFFF;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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

// UTF-8 is decoded a whole sequence at a time from loaded words, with the
// lead byte's length, payload mask and allowed second-byte range from a table
// and the checks and the decoding made without branches, so mixed text costs
// no mispredictions. The table is the Unicode standard's well-formed sequences.
struct LeadInfo {
  unsigned char length;  // 0 for a byte that cannot start a sequence
  unsigned char mask;    // the payload bits of the lead byte
  unsigned char secondLow;
  unsigned char secondHigh;
};

constexpr LeadInfo InfoOf(unsigned lead) {
  if (lead < 0x80) return {1, 0x7F, 0x00, 0xFF};
  if (lead < 0xC2) return {0, 0, 0, 0};
  if (lead < 0xE0) return {2, 0x1F, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0x0F, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x0F, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x0F, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x07, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x07, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x07, 0x80, 0x8F};
  return {0, 0, 0, 0};
}

struct LeadTable {
  LeadInfo info[256];
};

constexpr LeadTable MakeLeadTable() {
  LeadTable table{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    table.info[lead] = InfoOf(lead);
  }
  return table;
}

constexpr LeadTable kLeads = MakeLeadTable();

bool IsTrailing(unsigned byte) { return (byte & 0xC0) == 0x80; }

static_assert(std::endian::native == std::endian::little, "the decoder reads bytes from a little-endian word");

// Most texts of the program's files are plain ASCII (names, numbers); they
// are copied whole, without the sizing and cutting back below.
template <typename Unit>
bool IsASCII(const Unit* text, std::size_t count) {
  constexpr std::size_t kUnitsPerBlock = 8 / sizeof(Unit);
  constexpr std::uint64_t kNonASCIIBits = sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  std::size_t i = 0;
  for (; i + kUnitsPerBlock <= count; i += kUnitsPerBlock) {
    std::uint64_t block;
    std::memcpy(&block, text + i, 8);
    if (block & kNonASCIIBits) {
      return false;
    }
  }
  for (; i < count; ++i) {
    if (text[i] >= 0x80) {
      return false;
    }
  }
  return true;
}

// Decodes the sequence at the start of `word` (the next bytes, first byte
// lowest, zeros past the end; `available` of them are real) into one or two
// units at `target`. Answers its length in bytes, 0 when it is ill-formed or
// cut off. The length comes from the lead byte by arithmetic, so the next
// sequence's start is known a few cycles after this one's.
[[gnu::always_inline]] inline unsigned DecodeSequence(std::uint32_t word, std::size_t available, char16_t*& target) {
  const unsigned b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF, b3 = word >> 24;
  const unsigned size = 1 + (b0 >= 0xC0) + (b0 >= 0xE0) + (b0 >= 0xF0);
  const LeadInfo& lead = kLeads.info[b0];
  const bool wellFormed = (lead.length == size) & (size <= available) &
                          ((size < 2) | ((b1 >= lead.secondLow) & (b1 <= lead.secondHigh))) &
                          ((size < 3) | IsTrailing(b2)) & ((size < 4) | IsTrailing(b3));
  const std::uint32_t all = ((b0 & lead.mask) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
  const char32_t codePoint = all >> (6 * (4 - size));
  const bool pair = codePoint > 0xFFFF;
  target[0] = static_cast<char16_t>(pair ? 0xD800 + ((codePoint - 0x10000) >> 10) : codePoint);
  target[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  target += wellFormed ? 1 + pair : 0;
  return wellFormed ? size : 0;
}

}  // namespace

// The outputs are sized for the longest result once (with room for the
// unconditional stores) and cut back at the end. Every sequence, ASCII too,
// takes the same branch-free path: in mixed text any test of the sequence's
// kind is mispredicted about every other time, which costs more.
std::size_t UTF8ToUTF16(const char* text, std::size_t length, std::u16string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (IsASCII(bytes, length)) {
    out.assign(bytes, bytes + length);
    return length;
  }
  out.clear();
  out.resize(length + 1);
  char16_t* const begin = out.data();
  char16_t* target = begin;
  std::size_t i = 0;
  while (i + 4 <= length) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    const unsigned size = DecodeSequence(word, 4, target);
    if (size == 0) {
      break;
    }
    i += size;
  }
  while (i < length && i + 4 > length) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; i + k < length; ++k) {
      word |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
    }
    const unsigned size = DecodeSequence(word, length - i, target);
    if (size == 0) {
      break;
    }
    i += size;
  }
  out.resize(static_cast<std::size_t>(target - begin));
  return i;
}

std::size_t UTF16ToUTF8(const char16_t* units, std::size_t count, std::string& out) {
  if (IsASCII(units, count)) {
    out.assign(units, units + count);
    return count;
  }
  out.clear();
  out.resize(count * 3 + 1);
  char* const begin = out.data();
  char* target = begin;
  std::size_t i = 0;
  while (i < count) {
    const char32_t unit = units[i];
    if ((unit & 0xF800) == 0xD800) {
      const char32_t c = NextCodePoint(units, count, i);
      if (c == kUnpaired) {
        break;
      }
      target[0] = static_cast<char>(0xF0 | (c >> 18));
      target[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      target[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      target[3] = static_cast<char>(0x80 | (c & 0x3F));
      target += 4;
      continue;
    }
    // The one-, two- and three-byte forms are all made and the right one kept.
    const std::uint32_t one = unit;
    const std::uint32_t two = (0xC0 | (unit >> 6)) | ((0x80 | (unit & 0x3F)) << 8);
    const std::uint32_t three =
        (0xE0 | (unit >> 12)) | ((0x80 | ((unit >> 6) & 0x3F)) << 8) | ((0x80 | (unit & 0x3F)) << 16);
    const unsigned size = 1 + (unit >= 0x80) + (unit >= 0x800);
    const std::uint32_t encoded = size == 1 ? one : size == 2 ? two : three;
    const unsigned char bytesOut[4] = {static_cast<unsigned char>(encoded), static_cast<unsigned char>(encoded >> 8),
                                       static_cast<unsigned char>(encoded >> 16), 0};
    std::memcpy(target, bytesOut, 4);
    target += size;
    ++i;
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
