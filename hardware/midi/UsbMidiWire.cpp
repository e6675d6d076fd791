/*
 * Cuts a System Exclusive message into runs of three bytes and gives the last packet the code that
 * tells how many bytes it holds.
 */
#include "hardware/midi/UsbMidiWire.h"

#include <algorithm>

namespace hardware::midi {

std::vector<uint32_t> SysExPackets(const std::vector<uint8_t>& message) {
  std::vector<uint32_t> packets;
  for (size_t at = 0; at < message.size(); at += 3) {
    const size_t left = std::min<size_t>(3, message.size() - at);
    const bool last = at + left == message.size();
    // Four bytes give 0x4, then 0x5.
    const uint8_t code = !last ? uint8_t(kSysExStartOrContinue) : uint8_t(kSysExEndsWithOne + left - 1);
    packets.push_back(Packet(code, message[at], left > 1 ? message[at + 1] : 0, left > 2 ? message[at + 2] : 0));
  }
  return packets;
}

}  // namespace hardware::midi
