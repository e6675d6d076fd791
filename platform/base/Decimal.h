#pragma once
// Decimal numbers in text, read one way everywhere: digits in the "C" locale,
// a leading '-' only where the type is signed, never a value the type cannot
// hold passed off as one it can.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

template <typename Number>
struct DecimalRead {
  Number value;           // when it fits
  bool fits;              // false: the digits stand for more than Number holds
  bool negative;          // a '-' came before the digits
  std::string_view rest;  // the text after the digits
};

// The number at the very start of `text`; none when no digit stands there.
template <typename Number>
std::optional<DecimalRead<Number>> ReadDecimal(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::invalid_argument) return std::nullopt;
  return DecimalRead<Number>{value, error == std::errc{}, text.starts_with('-'),
                             std::string_view(stop, static_cast<std::size_t>(end - stop))};
}

// The whole of `text` as a number, with nothing before or after it.
template <typename Number>
std::optional<Number> ParseDecimal(std::string_view text) {
  const auto read = ReadDecimal<Number>(text);
  if (!read || !read->fits || !read->rest.empty()) return std::nullopt;
  return read->value;
}

}  // namespace platform
