#pragma once
// How a program was handed its periods, judged from outside the driver: the
// periods of digital silence in a recording of a signal that never falls
// silent (a period whose input never came, handed over as zeros), the periods
// handed over twice (audio a recording already holds, once more), and the
// periods handed over faster than the interface's clock runs (a burst after a
// stall, which no program's audio thread keeps up with).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro_testing {

// The whole periods of `frames` samples from `from` on (a played signal's
// round trip) in which every sample is 0; recorded frame f came with the
// program's call f / frames.
std::size_t SilentPeriods(const std::vector<std::int32_t>& samples, std::size_t frames, std::size_t from = 0);

// The periods' worth of audio, from `from` on, that repeat the audio one or
// two periods before them: a half read twice, or a half read before the
// driver wrote it again (it still held the period two before). A steady sine
// of a frequency that no period holds a whole number of cycles of never
// repeats itself a period later, so `frames` samples in a row each equal (to a
// thousandth of `amplitude`) to the sample a period or two before are audio
// handed over again, wherever the repeat falls against the program's periods
// (on a played-back road it falls a round trip later). Silence repeated is
// silence, and counted as that.
std::size_t RepeatedPeriods(const std::vector<std::int32_t>& samples, std::size_t frames, double amplitude,
                            std::size_t from = 0);

// The calls, of those stamped in `callNs` (nanoseconds, in call order), that
// came sooner than the clock gave them: the clock grants a period every
// `periodSeconds` and keeps up to `slackPeriods` of them for a program that
// takes them late (an audio thread woken late takes two halves at once);
// a call when none is left came faster than the clock, and takes none.
std::size_t PeriodsFasterThanTheClock(const std::vector<std::int64_t>& callNs, double periodSeconds,
                                      double slackPeriods = 2);

}  // namespace tessaro_testing
