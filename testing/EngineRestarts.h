#pragma once
// Why the USB engine restarted during a run, read from the driver's debug
// output: each start of the isochronous stream after the first is a restart,
// each time the engine took the running stream up again is a resynchronisation,
// and the engine says what brought each on (the chase found no input for a
// millisecond, or fell behind the bus while the engine was held up longer
// than its requests reach back).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro_testing {

struct EngineRestarts {
  unsigned restarts = 0;
  unsigned resyncs = 0;  // the engine took the running stream up again
  unsigned chaseErrors = 0;
  unsigned syncFailures = 0;  // synchronisations that found the rings apart

  std::string Describe() const;
};

EngineRestarts CountEngineRestarts(const std::string& debugOutput);

// One chase error of a USB engine (the chase found no input for a
// millisecond, fell behind the bus, or the chain of requests ended) and how
// the engine came back from it, read from the driver's debug output. Times
// are on the monotonic clock, in nanoseconds, as the driver's performance
// counter counts them (in 100 ns).
struct ChaseError {
  std::optional<std::int64_t> atNs;  // none where the line does not say when
  bool restart = false;              // the engine started the stream anew, else took it up again
  // The engine's next synchronisation, from which it ran periods again; none
  // when the output ended first.
  std::optional<std::int64_t> resumedNs;
  unsigned periodsPassedOver = 0;  // the clients heard were lost, at that synchronisation
  // Input packets the bus brought nothing in (for requests made after their
  // microframes, or an interface that sent nothing), from the error to that synchronisation.
  unsigned emptyInputPackets = 0;
};

std::vector<ChaseError> ChaseErrorsIn(const std::string& debugOutput);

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
