#pragma once
// Why the USB engine restarted during a run, read from the driver's debug
// output: each start of the isochronous stream after the first is a restart,
// each time the engine took the running stream up again is a resynchronisation,
// and the engine says what brought each on (the chase found no input for a
// millisecond, or its thread woke later than it catches up: 5 ms, or a
// period when that is longer).

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaro_testing {

struct EngineRestarts {
  unsigned restarts = 0;
  unsigned resyncs = 0;  // the engine took the running stream up again
  unsigned chaseErrors = 0;
  unsigned lateWakes = 0;
  long long latestWakeUs = 0;  // the latest of the late wakes
  unsigned syncFailures = 0;   // synchronisations that found the rings apart

  std::string Describe() const;
};

EngineRestarts CountEngineRestarts(const std::string& debugOutput);

// Has the driver of the kernel host about to start in `root` log what its
// engines do; the log it writes there, for the kernel host's debug output.
std::filesystem::path SwitchTheDriverLogOn(const std::filesystem::path& root);

// How often the machine itself held a thread up past the engine's limits,
// measured beside the run (RealTimeFloor).
struct MachineStalls {
  std::uint64_t wakesLaterThanTheCatchUp = 0;  // late enough to hold the engine's wake past its catch-up
  std::uint64_t wakesLaterThan1ms = 0;         // its patience with input that does not come
};

// What of a timer-paced engine's restarts the machine's stalls do not
// explain, in words; empty when they explain all. A late wake is the
// machine's doing only where it held a thread of its own up as long, a chase
// error only where it held one up for longer than the chase's patience; a
// failed synchronisation, or a restart without a cause, never is.
std::string UnexplainedRestarts(const EngineRestarts& restarts, const MachineStalls& stalls);

}  // namespace tessaro_testing
