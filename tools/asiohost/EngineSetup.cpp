#include "tools/asiohost/EngineSetup.h"

#include "WDM/public/ControlRecords.h"
#include "tools/common/InterfaceChoice.h"

namespace asiohost {

namespace {

// Safety offsets in and out, in frames, as the settings service sets them.
constexpr int kSafetyOffset = 32;

}  // namespace

bool ConfigureEngine(const EngineSettings& settings, std::string* done) {
  // The driver takes the first interface, so that is the one to set up.
  auto list = tools::ListInterfaces();
  if (!list.problem.empty()) {
    *done = list.problem;
    return false;
  }
  const tools::InterfaceInfo& first = list.interfaces.front();
  // Clock locked, interrupt pacing, the rate both current and configured, all channels calculated.
  const AudioEngineProperties wanted{1,
                                     0,
                                     1,
                                     settings.rate,
                                     settings.rate,
                                     settings.channels,
                                     settings.channels,
                                     settings.channels,
                                     settings.channels,
                                     settings.framesPerPeriod,
                                     kSafetyOffset,
                                     kSafetyOffset};
  if (std::string refused = tools::SetEngineProperties(first, wanted); !refused.empty()) {
    *done = first.Describe() + ": " + refused;
    return false;
  }
  *done = first.Describe();
  return true;
}

}  // namespace asiohost
