/*
 * Watches the first listed interface through an audio client until its engine reports the wanted
 * frames per callback.
 */
#include "testing/EngineWatch.h"

#include <chrono>

#include "WDM/public/ControlRecords.h"
#include "tools/common/EngineWatch.h"
#include "tools/common/InterfaceChoice.h"

namespace tessaro_testing {

bool EngineComesToRun(std::int32_t frames) {
  const tools::InterfaceList rig = tools::ListInterfaces();
  if (rig.interfaces.empty()) return false;
  tools::EngineWatch watch(NetIOService(rig.interfaces.front().serviceId), kClientTypeASIO);
  // A watch that does not open gives false at once, without spending the ten seconds.
  return watch.Open() &&
         watch.WaitUntil([frames](const AudioEngineProperties& now) { return now.fSampleFramesPerCallback == frames; },
                         std::chrono::seconds(10));
}

}  // namespace tessaro_testing
