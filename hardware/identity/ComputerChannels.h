#pragma once
// How many channels a simulated interface exchanges with the computer each way.
// Its DMA frames carry that many samples and its datastore's "Computer" banks
// list that many channels; the settings service sets the driver's channel
// counts from the banks, so the two must agree or no audio frame fits.

#include <cstdint>

namespace hardware {

inline constexpr std::uint32_t kComputerChannels = 32;

}  // namespace hardware
