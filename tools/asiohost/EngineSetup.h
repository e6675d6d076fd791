#pragma once
// Sets the first interface's engine properties as a 'KERN' client. On a rig
// without the settings service nothing else does, and the engine reports its
// clock unlocked, so no driver ever starts audio. Where the service runs, the
// engine's rate stays its to set from the interface's datastore.

#include <optional>
#include <string>

#include "hardware/identity/ComputerChannels.h"

namespace asiohost {

struct EngineSettings {
  std::optional<int> rate;  // none keeps the rate the interface runs
  int channels = static_cast<int>(hardware::kComputerChannels);
  int framesPerPeriod = 256;
};

// True with the interface set up named in `done` and the rate its engine runs
// in `rate`; false with why not in `done`.
bool ConfigureEngine(const EngineSettings& settings, std::string* done, int* rate);

}  // namespace asiohost
