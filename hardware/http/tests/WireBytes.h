#pragma once
// Test helpers: proxy message parts written out byte by byte, and request
// messages cut into packets as a program's proxy sends them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/http/ProxyWire.h"

namespace hardware::http::wire {

inline std::string U32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

inline std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }

// A GET of `path` without headers or query; with one field "f" when `fieldValue` is not empty.
inline std::string RequestMessage(const std::string& path, const std::string& fieldValue = "") {
  const std::string head = Str("GET") + Str(path) + U32(0) + U32(0);
  std::string message = U32(kProxyMessageMagic) + U32(8) + U32(kProxyMessageVersion) + U32(0) +
                        U32(static_cast<std::uint32_t>(head.size())) + head;
  if (!fieldValue.empty()) {
    message += U32(static_cast<std::uint32_t>(8 + 1 + fieldValue.size())) + Str("f") + Str(fieldValue);
  }
  return message;
}

// The message in packets of message `id`, the last one flagged.
inline std::vector<ProxyPacket> Cut(const std::string& message, std::uint32_t id,
                                    std::uint32_t routeTag = RouteTag("KERN")) {
  std::vector<ProxyPacket> packets;
  std::size_t offset = 0;
  do {
    ProxyPacket packet{};
    packet.routeTag = routeTag;
    packet.messageId = id;
    packet.sequence = static_cast<std::uint16_t>(packets.size());
    const std::size_t length = std::min(kProxyMaxPayload, message.size() - offset);
    std::memcpy(packet.payload, message.data() + offset, length);
    packet.payloadLength = static_cast<std::uint16_t>(length);
    offset += length;
    packet.flags = offset == message.size() ? kProxyLastPacket : 0;
    packet.checksum = ProxyPacketChecksum(packet);
    packets.push_back(packet);
  } while (offset < message.size());
  return packets;
}

}  // namespace hardware::http::wire
