#pragma once
// The recordings the continuity judges are tested on: a steady 997 Hz sine at
// 48 kHz (a period of 64 or 256 frames holds no whole number of its cycles),
// pieced together from stretches of the interface's time as a program may
// have been handed them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro_testing {

inline constexpr double kSyntheticRate = 48000;
inline constexpr double kSyntheticTone = 997;
inline constexpr double kSyntheticAmplitude = 4194303;

// The sine's `frames` frames from the interface's frame `first` on.
inline std::vector<std::int32_t> Sine(std::size_t first, std::size_t frames) {
  std::vector<std::int32_t> samples;
  for (std::size_t i = first; i < first + frames; ++i) {
    samples.push_back(std::int32_t(
        std::lround(kSyntheticAmplitude * std::sin(2 * M_PI * kSyntheticTone * double(i) / kSyntheticRate))));
  }
  return samples;
}

inline void Append(std::vector<std::int32_t>& to, const std::vector<std::int32_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace tessaro_testing
