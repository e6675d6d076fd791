#include "analyzer/framework/TextConversions.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>

namespace Grandel {
namespace {

constexpr std::size_t kNumberBufferSize = 64;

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

UString IntToUString(std::int32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  UString text;
  text.Append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  return text;
}

std::int32_t UStringToInt(const UString& text) {
  std::istringstream stream(text.ToASCII(' '));
  stream.imbue(std::locale::classic());
  std::int32_t value = 0;
  stream >> std::dec >> value;
  return value;
}

UString DoubleToUString(double value) {
  double whole = 0;
  const int precision = std::modf(value, &whole) != 0.0 ? 6 : 0;
  char buffer[kNumberBufferSize];
  // A text that would not fit (magnitudes from about 1e62 on) is written in
  // exponent form instead, which always fits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) {
    result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific, 6);
  }
  UString text;
  text.Append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  return text;
}

double UStringToDouble(const UString& text) {
  const std::string narrow = text.ToASCII('x');
  return strtod_l(narrow.c_str(), nullptr, ClassicLocale());
}

}  // namespace Grandel
