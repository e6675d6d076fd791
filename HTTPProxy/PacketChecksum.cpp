#include "HTTPProxy/PacketChecksum.h"

#include <algorithm>
#include <array>

namespace HTTPProxy {
namespace {

using Crc32Table = std::array<std::uint32_t, 256>;

Crc32Table MakeCrc32Table() {
  constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;
  Crc32Table table{};
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    std::uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    }
    table[index] = value;
  }
  return table;
}

}  // namespace

std::uint32_t Crc32(const void* bytes, std::size_t length) {
  // Built once, thread-safely, on first use by any sending or receiving thread.
  static const Crc32Table table = MakeCrc32Table();
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

std::uint32_t PacketChecksum(const Packet& packet) {
  return Crc32(packet.payload, std::min<std::size_t>(packet.payloadLength, kMaxPayload));
}

}  // namespace HTTPProxy
