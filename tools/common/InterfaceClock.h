#pragma once
// An interface's clock as the rig's kernel host reads it. The clock takes the
// rate written to the interface's datastore at its next start of audio and
// keeps the rate of the pass it runs until that pass ends, whatever its
// engine was told: a take's audio is at the rate of the pass its periods came
// in. Nothing but the settings service (or a tool where none runs) sets the
// engine to the clock's rate, so a tool compares the two before it trusts a
// take to its engine's rate, and learns from the clock whether another
// program set the rate after it did.

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

struct InterfaceClock {
  std::int32_t setRate = 0;      // written to the datastore, taken at the next start of audio
  std::int32_t runningRate = 0;  // of the pass that runs; 0 while the clock's audio is off
  std::uint64_t pass = 0;        // the number of the pass that runs, or ran last
};

// The clock of the interface in `slot` (as the kernel host lists it); none
// with why not in `problem`.
std::optional<InterfaceClock> ReadInterfaceClock(int slot, std::string* problem);

// "another program set the rate to 44100 Hz": what a program whose rate
// another one replaced is told.
std::string AnotherProgramSet(std::int32_t rate);

// Empty when a take through the engine of the interface in `slot`, which
// runs at `engineRate`, holds audio at that rate: the clock runs at it (with
// `runningPass`, the pass that runs now, the take's own; else the rate it is
// set to, which a take that starts the clock's audio gets). Else why not, in
// words. A clock that cannot be read is no reason to refuse: empty then.
std::string WhyOffTheClock(int slot, std::int32_t engineRate, bool runningPass);

}  // namespace tools
