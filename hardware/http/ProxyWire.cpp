/*
 * Copies a packet from raw bytes into its record and computes its payload checksum, both bounding
 * the payload by the record's size whatever length the header declares.
 */
#include "hardware/http/ProxyWire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace hardware::http {

bool ReadProxyPacket(const void* bytes, std::size_t length, ProxyPacket& packet) {
  if (length < kProxyPacketHeaderSize) {
    return false;
  }
  std::memcpy(&packet, bytes, kProxyPacketHeaderSize);
  const std::size_t payloadBytes = std::min<std::size_t>(packet.payloadLength, kProxyMaxPayload);
  // With 5000 declared, 4088 bytes in all are enough here; payloadLength stays 5000, which
  // IsIntact then refuses.
  if (length < kProxyPacketHeaderSize + payloadBytes) {
    return false;
  }
  std::memcpy(packet.payload, static_cast<const unsigned char*>(bytes) + kProxyPacketHeaderSize, payloadBytes);
  return true;
}

std::uint32_t ProxyPacketChecksum(const ProxyPacket& packet) {
  const auto payloadBytes = static_cast<uInt>(std::min<std::size_t>(packet.payloadLength, kProxyMaxPayload));
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(packet.payload), payloadBytes));
}

}  // namespace hardware::http
