#pragma once
// Why the USB engine restarted during a run, read from the driver's debug
// output: each start of the isochronous stream after the first is a restart,
// each time the engine took the running stream up again is a resynchronisation,
// and the engine says what brought each on (the chase found no input for a
// millisecond, or fell behind the bus while the engine was held up longer
// than its requests reach back).

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaro_testing {

struct EngineRestarts {
  unsigned restarts = 0;
  unsigned resyncs = 0;  // the engine took the running stream up again
  unsigned chaseErrors = 0;
  unsigned syncFailures = 0;  // synchronisations that found the rings apart

  std::string Describe() const;
};

EngineRestarts CountEngineRestarts(const std::string& debugOutput);

// Has the driver of the kernel host about to start in `root` log what its
// engines do; the log it writes there, for the kernel host's debug output.
std::filesystem::path SwitchTheDriverLogOn(const std::filesystem::path& root);

// How often the machine itself held a thread up past the engine's limits,
// measured beside the run (RealTimeFloor).
struct MachineStalls {
  std::uint64_t wakesLaterThan1ms = 0;  // the engine's patience with input that does not come
};

// What of a timer-paced engine's restarts the machine's stalls do not
// explain, in words; empty when they explain all. A chase error is the
// machine's doing only where it held a thread of its own up for longer than
// the chase's patience; a failed synchronisation, or a restart without a
// cause, never is.
std::string UnexplainedRestarts(const EngineRestarts& restarts, const MachineStalls& stalls);

}  // namespace tessaro_testing
