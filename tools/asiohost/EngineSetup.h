#pragma once
// Sets the first interface's engine properties as a 'KERN' client. On a rig
// without the settings service nothing else does, and the engine reports its
// clock unlocked, so no driver ever starts audio.

#include <string>

#include "hardware/identity/ComputerChannels.h"

namespace asiohost {

struct EngineSettings {
  int rate = 48000;
  int channels = static_cast<int>(hardware::kComputerChannels);
  int framesPerPeriod = 256;
};

// True with the interface set up named in `done`; false with why not there.
bool ConfigureEngine(const EngineSettings& settings, std::string* done);

}  // namespace asiohost
