#include "HTTPProxy/PacketChecksum.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace HTTPProxy {
namespace {

// Eight tables let the loop take eight bytes per step ("slicing by eight"):
// table[k][b] is the CRC of byte b followed by k zero bytes. Table 0 is the
// classic byte-at-a-time table.
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Crc32Tables MakeCrc32Tables() {
  constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;
  Crc32Tables tables{};
  for (std::uint32_t index = 0; index < 256; ++index) {
    std::uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    }
    tables[0][index] = value;
  }
  for (std::uint32_t index = 0; index < 256; ++index) {
    for (std::size_t k = 1; k < tables.size(); ++k) {
      const std::uint32_t previous = tables[k - 1][index];
      tables[k][index] = tables[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}

}  // namespace

std::uint32_t Crc32(const void* bytes, std::size_t length) {
  // Built once, thread-safely, on first use by any sending or receiving thread.
  static const Crc32Tables tables = MakeCrc32Tables();
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFF;
  for (; length >= 8; length -= 8, data += 8) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, data, 4);  // little-endian, as Packet.h requires
    std::memcpy(&high, data + 4, 4);
    low ^= crc;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
  }
  for (; length > 0; --length, ++data) {
    crc = tables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

std::uint32_t PacketChecksum(const Packet& packet) {
  return Crc32(packet.payload, std::min<std::size_t>(packet.payloadLength, kMaxPayload));
}

}  // namespace HTTPProxy
