#pragma once
// The text form of choosing an input's signal, for control lines:
//   "<input> sine <hz> <level> [<degrees>]" | "<input> noise <level>" | "<input> loopback <output>" |
//   "<input> wav <path> <channel>" | "<input> ltc <fps> [df] [hh:mm:ss:ff] [level]" | "<input> silence"
// (level: peak as a fraction of full scale, 0 to 1; degrees: the sine's phase
// against the clock's frame count, negative lagging, so inputs given one
// frequency keep the difference of their phases).

#include <string>

#include "hardware/audio/AudioClock.h"

namespace hardware::audio {

// Sets the source; false with the reason in `error` for a line it does not take.
bool ApplySourceCommand(AudioClock& clock, const std::string& line, std::string* error);

}  // namespace hardware::audio
