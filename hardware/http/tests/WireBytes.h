#pragma once
// Test helpers: proxy message parts written out byte by byte.

#include <cstdint>
#include <string>

namespace hardware::http::wire {

inline std::string U32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

inline std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }

}  // namespace hardware::http::wire
