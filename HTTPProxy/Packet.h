#pragma once
// One HTTP proxy packet as it travels to an interface (device command 128) and
// back (in the HTTP-response ring): a 20-byte header and up to 4068 payload
// bytes. Every field is little-endian on the wire, which is the in-memory
// layout of this record on the machines we build for, so a packet is sent and
// received as its own bytes.
//
// This unit needs nothing but the standard library, so code that builds a
// packet by hand (the low-latency audio driver) links it without the HTTP
// library.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace HTTPProxy {

inline constexpr std::uint32_t kLastPacket = 1;   // this packet ends its message
inline constexpr std::uint32_t kAbortPacket = 2;  // the message failed

inline constexpr std::size_t kPacketHeaderSize = 20;
inline constexpr std::size_t kMaxPayload = 4068;
inline constexpr std::size_t kMaxPacketSize = kPacketHeaderSize + kMaxPayload;

// A four-character code read as a big-endian number: FourCharCode("HTTP") is
// 0x48545450.
constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Value-initialise (Packet{} or new Packet{}) for a zero-filled packet.
struct Packet {
  std::uint32_t routeTag;
  std::uint32_t checksum;
  std::uint32_t messageId;
  std::uint32_t flags;
  std::uint16_t sequence;
  std::uint16_t payloadLength;
  char payload[kMaxPayload];

  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this); }
  // Header plus payload as declared; never more than the record holds.
  std::size_t WireSize() const {
    return kPacketHeaderSize + (payloadLength < kMaxPayload ? payloadLength : kMaxPayload);
  }
};

static_assert(std::endian::native == std::endian::little, "packets are sent as their own bytes");
static_assert(offsetof(Packet, sequence) == 16 && offsetof(Packet, payloadLength) == 18);
static_assert(offsetof(Packet, payload) == kPacketHeaderSize && sizeof(Packet) == kMaxPacketSize);

// Copies a received block into `packet`: false when it is shorter than a header
// or than the payload length it declares. A declared length above kMaxPayload
// is kept as read (only the bytes that fit are copied) so the receiving
// handler can refuse it.
bool ReadPacket(const void* bytes, std::size_t length, Packet& packet);

}  // namespace HTTPProxy
