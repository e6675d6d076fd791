#pragma once
// The CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0x04C11DB7, initial
// value and final complement 0xFFFFFFFF) that each packet carries over its
// payload.

#include <cstddef>
#include <cstdint>

#include "HTTPProxy/Packet.h"

namespace HTTPProxy {

std::uint32_t Crc32(const void* bytes, std::size_t length);

// Over the packet's payload only; a declared length above kMaxPayload counts as
// kMaxPayload.
std::uint32_t PacketChecksum(const Packet& packet);

}  // namespace HTTPProxy
