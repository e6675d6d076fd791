#include "analyzer/framework/TextConversions.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/base/Decimal.h"

namespace Grandel {
namespace {

locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
  return classic;
}

}  // namespace

UString OSTypeToUString(OSType code) {
  UString text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char16_t unit = static_cast<char16_t>((code >> shift) & 0xFF);
    if (unit == 0) {
      break;
    }
    text += unit;
  }
  return text;
}

OSType UStringToOSType(const UString& text) {
  OSType code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    code = (code << 8) | (i < text.size() ? (text[i] & 0xFF) : 0);
  }
  return code;
}

const char* FormatInt(std::int32_t value, NumberText& text) {
  *std::to_chars(text, text + sizeof text - 1, value).ptr = 0;
  return text;
}

UString IntToUString(std::int32_t value) {
  NumberText text;
  return UString(FormatInt(value, text), UString::kLatin1);
}

// Reads as a standard input stream reads a 32-bit long in the "C" locale
// (white space, a sign, digits; saturating on overflow), without building a
// stream for every number of a file.
std::int32_t UStringToInt(const UString& text) {
  std::size_t i = 0;
  auto isSpace = [](char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r') || unit >= 0x80; };
  while (i < text.size() && isSpace(text[i])) {
    ++i;
  }
  std::string number;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    if (text[i] == u'-') number += '-';
    ++i;
  }
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    number += static_cast<char>(text[i]);
  }
  const auto read = platform::ReadDecimal<std::int32_t>(number);
  if (!read) return 0;
  if (!read->fits) return read->negative ? INT32_MIN : INT32_MAX;
  return read->value;
}

const char* FormatDouble(double value, NumberText& text) {
  double whole = 0;
  const int precision = std::modf(value, &whole) != 0.0 ? 6 : 0;
  // A text that would not fit (magnitudes from about 1e62 on) is written in
  // exponent form instead, which always fits.
  auto result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) {
    result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, 6);
  }
  *result.ptr = 0;
  return text;
}

UString DoubleToUString(double value) {
  NumberText text;
  return UString(FormatDouble(value, text), UString::kLatin1);
}

double UStringToDouble(const UString& text) {
  const std::string narrow = text.ToASCII('x');
  return strtod_l(narrow.c_str(), nullptr, ClassicLocale());
}

}  // namespace Grandel
