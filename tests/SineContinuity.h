#pragma once
// Where a recorded sine leaves itself. A sine obeys x[n] = 2 cos(w) x[n-1] -
// x[n-2] up to rounding, so a sample that does not is a discontinuity: a lost,
// repeated or stale period breaks the sine wherever it falls, whatever its
// phase. Checked from the first sample of the tone on (a played tone comes
// back after silence).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro_testing {

struct SineBreaks {
  std::size_t toneStart = 0;        // the tone's first sample (a played tone's round trip)
  std::vector<std::size_t> frames;  // every sample off the sine
  std::size_t glitches = 0;         // separate places where it broke
  // Glitches no closer than `frames` to each other: what one stall of the
  // machine broke, from its start to the end of the catch-up after it.
  std::size_t EventsApart(std::size_t frames) const;
  std::string Describe() const;
};

// `amplitude` is the tone's peak in sample units; a break is a sample more than
// a thousandth of it off the sine (rounding leaves a few units, a lost period
// tens of thousands).
SineBreaks FindBreaks(const std::vector<std::int32_t>& samples, double frequency, double rate, double amplitude);

}  // namespace tessaro_testing
