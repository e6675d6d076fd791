#pragma once
// Numbers and four-character codes as text, as the item tree and its XML
// files write and read them. Numbers always use the "C" conventions.

#include <cstdint>

#include "analyzer/framework/UString.h"

namespace Grandel {

// A four-character code, first character in the most significant byte.
using OSType = std::uint32_t;

constexpr OSType MakeOSType(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

// The code's bytes as characters, ending before the first zero byte.
UString OSTypeToUString(OSType code);
// The low bytes of the first four code units; missing units count as zero.
OSType UStringToOSType(const UString& text);

UString IntToUString(std::int32_t value);
// Leading white space and a sign allowed, reading stops at the first
// non-digit, 0 without a leading number; out-of-range values saturate at the
// 32-bit limits, as a 32-bit long does.
std::int32_t UStringToInt(const UString& text);

// Six decimals when the value has a fraction, none otherwise: 2, 0.500000.
UString DoubleToUString(double value);

// The same texts in ASCII, formatted into a buffer of the caller's (the
// writer of files formats every number, and needs no UString for it).
using NumberText = char[64];
const char* FormatInt(std::int32_t value, NumberText& text);
const char* FormatDouble(double value, NumberText& text);
// As strtod in the "C" locale reads the text (non-ASCII units stop it).
double UStringToDouble(const UString& text);

}  // namespace Grandel
