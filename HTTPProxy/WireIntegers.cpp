/*
 * Converts integers byte by byte with shifts, so the stream order does not depend on the host:
 * 0x12345678 goes out as 78 56 34 12.
 */
#include "HTTPProxy/WireIntegers.h"

namespace HTTPProxy {

void WriteU32(std::ostream& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  out.write(bytes, sizeof bytes);
}

bool ReadU32(std::istream& in, std::uint32_t& value) {
  unsigned char bytes[4];
  // A short read leaves value untouched.
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    return false;
  }
  value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
          (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return true;
}

}  // namespace HTTPProxy
