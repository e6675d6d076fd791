/*
 * Turns a field's value into text: each display chooses a format and a scale, and Formatted does
 * the printing, with suffixes and unit names joined on afterwards, outside its buffer. A caller's
 * format is checked once, at construction, and only the verdict is read for each value. The field
 * argument is not used, so a text depends on the value, the display's settings and the localised
 * units.
 */
#include "analyzer/graph/StringDisplays.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "analyzer/framework/LocalizedStrings.h"

namespace {

constexpr std::size_t kTextBytes = 128;

// Only formats checked here or constant in this file reach the formatter.
template <typename... Arguments>
UString Formatted(const char* format, Arguments... arguments) {
  char text[kTextBytes];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // A longer text is cut to 127 characters and still ends in a null.
  const int written = std::snprintf(text, sizeof text, format, arguments...);
#pragma GCC diagnostic pop
  if (written < 0) return {};
  return UString(text, UString::kLatin1);
}

}  // namespace

// "%0.2f%%" passes with one conversion; "%*f", "%s", a lone "%" at the end and "%f %f" do not.
bool IsSingleFloatingFormat(const std::string& format) {
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    // An l changes nothing for a floating conversion, while L would read a long double and is
    // refused.
    if (i < format.size() && format[i] == 'l') ++i;
    if (i >= format.size() || std::strchr("fFeEgGaA", format[i]) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}

// format_ is declared before formatUsable_ and so is set first; the check reads the very bytes the
// formatter gets.
GeneralStringDisplay::GeneralStringDisplay(const UString& format, const UString& suffix, double scale)
    : format_(format.ToASCII(' ')), formatUsable_(IsSingleFloatingFormat(format_)), suffix_(suffix), scale_(scale) {}

UString GeneralStringDisplay::FormatValue(NumericField*, float value) {
  if (!formatUsable_) return {};
  return Formatted(format_.c_str(), value * scale_) + suffix_;
}

UString StringDisplayPercentage::FormatValue(NumericField*, float value) {
  return Formatted("%0.0f%%", static_cast<double>(value * 100));
}

UString StringDisplaySignal::FormatValue(NumericField*, float value) {
  // The sign goes by the value before rounding, so 0.0001 gives "+0.000".
  return Formatted("%s%1.3f", value > 0 ? "+" : "", static_cast<double>(value));
}

UString StringDisplayZoom::FormatValue(NumericField*, float value) {
  const double v = value;
  if (v >= 1.0) return Formatted("%0.2fx", v);
  const double reciprocal = static_cast<double>(1 / value);
  // The float is compared as a double: 0.01f lies just below 0.01 and gives "1 / 100x", not "1 /
  // 100.0x". Zero, negative values and NaN fail every test and give an empty text.
  if (v >= 0.1) return Formatted("1 / %0.2fx", reciprocal);
  if (v >= 0.01) return Formatted("1 / %0.1fx", reciprocal);
  if (v >= 0.001) return Formatted("1 / %0.0fx", reciprocal);
  return {};
}

UString StringDisplaySample::FormatValue(NumericField*, float value) {
  return Formatted("%0.0f", static_cast<double>(value));
}

UString StringDisplayTimeNumericField::FormatValue(NumericField*, float value) {
  struct Unit {
    double least;
    double scale;
    const char* key;
  };
  static constexpr Unit kUnits[] = {
      {1, 1, "s"}, {0.001, 1000, "ms"}, {0.000001, 1000000, "us"}, {0.000000001, 1000000000, "ns"}};
  const double magnitude = std::fabs(static_cast<double>(value));
  // Largest unit first: 0.0025 fails for s and gives "2.50" with the text for ms. Zero and
  // magnitudes under a nanosecond match none and are shown in seconds, as "0.00".
  for (const Unit& unit : kUnits) {
    if (magnitude >= unit.least) {
      return Formatted("%0.2f", value * unit.scale) + Grandel::LocalizedString(unit.key);
    }
  }
  return Formatted("%0.2f", static_cast<double>(value)) + Grandel::LocalizedString("s");
}
