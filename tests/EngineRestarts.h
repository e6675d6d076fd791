#pragma once
// Why the USB engine restarted during a run, read from the driver's debug
// output: each start of the isochronous stream after the first is a restart,
// and the engine says what brought each on (the chase found no input for a
// millisecond, or its thread woke more than 5 ms late).

#include <string>

namespace tessaro_testing {

struct EngineRestarts {
  unsigned restarts = 0;
  unsigned chaseErrors = 0;
  unsigned lateWakes = 0;
  long long latestWakeUs = 0;  // the latest of the late wakes
  unsigned syncFailures = 0;   // synchronisations that found the rings apart

  std::string Describe() const;
};

EngineRestarts CountEngineRestarts(const std::string& debugOutput);

}  // namespace tessaro_testing
