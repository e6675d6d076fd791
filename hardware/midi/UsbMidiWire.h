#pragma once
// USB-MIDI 1.0 event packets as the interface writes and reads them: the code
// index number in the low nibble of the first byte, cable 0, then up to three
// MIDI bytes; little-endian in a 32-bit word. Kept apart from the driver's copy
// on purpose, so a misreading on either side shows end to end.

#include <cstdint>
#include <vector>

namespace hardware::midi {

enum CodeIndex : uint8_t {
  kSysExStartOrContinue = 0x4,
  kSysExEndsWithOne = 0x5,  // also a single-byte system common message
  kSysExEndsWithTwo = 0x6,
  kSysExEndsWithThree = 0x7,
  kNoteOff = 0x8,
  kNoteOn = 0x9,
  kControlChange = 0xB,
  kSingleByte = 0xF,
};

constexpr uint32_t Packet(uint8_t codeIndex, uint8_t first, uint8_t second = 0, uint8_t third = 0) {
  return uint32_t(codeIndex & 0x0F) | uint32_t(first) << 8 | uint32_t(second) << 16 | uint32_t(third) << 24;
}

// A whole System Exclusive message (F0 ... F7) as its run of packets.
std::vector<uint32_t> SysExPackets(const std::vector<uint8_t>& message);

}  // namespace hardware::midi
