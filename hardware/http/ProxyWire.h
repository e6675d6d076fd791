#pragma once
// The HTTP proxy's wire format as the interface speaks it: packets carried by
// device command 128 and the HTTP-response ring, and the header that opens
// every message. Kept apart from the driver's copy on purpose, so that a
// misreading on either side shows in the end-to-end tests.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace hardware::http {

inline constexpr std::uint32_t kProxyLastPacket = 1;   // ends its message
inline constexpr std::uint32_t kProxyAbortPacket = 2;  // the message failed

inline constexpr std::size_t kProxyPacketHeaderSize = 20;
inline constexpr std::size_t kProxyMaxPayload = 4068;

// Little-endian fields, which is how the machines we build for lay the record
// out, so a packet goes out and comes in as its own bytes.
struct ProxyPacket {
  std::uint32_t routeTag;
  std::uint32_t checksum;
  std::uint32_t messageId;
  std::uint32_t flags;
  std::uint16_t sequence;
  std::uint16_t payloadLength;
  char payload[kProxyMaxPayload];

  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this); }
  std::size_t WireSize() const {
    return kProxyPacketHeaderSize + (payloadLength < kProxyMaxPayload ? payloadLength : kProxyMaxPayload);
  }
};

static_assert(std::endian::native == std::endian::little, "packets are sent as their own bytes");
static_assert(offsetof(ProxyPacket, sequence) == 16 && offsetof(ProxyPacket, payload) == kProxyPacketHeaderSize);
static_assert(sizeof(ProxyPacket) == kProxyPacketHeaderSize + kProxyMaxPayload);

// A four-character code read as a big-endian number ("HTTP" is 0x48545450).
constexpr std::uint32_t RouteTag(const char (&code)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) | std::uint32_t{static_cast<unsigned char>(code[3])};
}

// False when `length` is shorter than the header or the payload it declares; a
// declared length past the record is kept so the caller can refuse it.
bool ReadProxyPacket(const void* bytes, std::size_t length, ProxyPacket& packet);

// CRC-32 (the zlib one) over the payload; a declared length past the record
// counts as the record's payload size.
std::uint32_t ProxyPacketChecksum(const ProxyPacket& packet);

// The 16 bytes that open every message: magic 'QUVO', the count of header
// bytes after the size field (8 or more), version 1, kind (0 request, 1 answer).
inline constexpr std::uint32_t kProxyMessageMagic = 0x5155564F;
inline constexpr std::uint32_t kProxyMessageVersion = 1;
inline constexpr std::uint32_t kProxyMessageHeaderSize = 16;

}  // namespace hardware::http
