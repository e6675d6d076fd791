#pragma once
// How an isochronous IN packet reaches a transfer's buffer. A controller's
// packet lands in a moment; the model makes one sample by sample. A driver may
// watch the buffer while it fills, taking a packet the moment its first bytes
// change from what it filled them with, so the packet lands head last: the
// rest first, then its first 32 bytes in a single store, which no interrupt or
// preemption can split. Landed in several stores, the head gave a driver
// spinning on it half-written packets to copy whenever the model's thread was
// held up between two of them (bytes of the driver's fill pattern, heard as
// clicks, a few times a minute).

#include <cstdint>

#include "platform/kernel/KernelTypes.h"

namespace platform::usb {

// The bytes of a packet that land last, together.
inline constexpr ULONG kPacketHeadBytes = 32;

// Copies `length` bytes of `packet` to `destination` so that a reader sees its
// first kPacketHeadBytes change only once every other byte is there.
void LandPacketWhole(std::uint8_t* destination, const std::uint8_t* packet, ULONG length);

}  // namespace platform::usb
