/*
 * Copies a received block into a packet record in two steps, header first, because the header
 * tells how much payload to expect.
 */
#include "HTTPProxy/Packet.h"

#include <algorithm>
#include <cstring>

namespace HTTPProxy {

bool ReadPacket(const void* bytes, std::size_t length, Packet& packet) {
  if (length < kPacketHeaderSize) {
    return false;
  }
  std::memcpy(&packet, bytes, kPacketHeaderSize);
  // A declared 5000 is capped to 4068, so the copy stays inside the record.
  const std::size_t payloadBytes = std::min<std::size_t>(packet.payloadLength, kMaxPayload);
  if (length < kPacketHeaderSize + payloadBytes) {
    return false;
  }
  std::memcpy(packet.payload, static_cast<const unsigned char*>(bytes) + kPacketHeaderSize, payloadBytes);
  return true;
}

}  // namespace HTTPProxy
