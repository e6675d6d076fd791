#pragma once
// Signals the trace tests plot.

#include <cstdint>

namespace graph_testing {

// Reproducible noise from -1 to 1, a value a sample index.
inline float Noise(std::uint32_t i) {
  std::uint32_t state = i * 2654435761u + 12345u;
  state ^= state >> 15;
  state *= 2246822519u;
  state ^= state >> 13;
  return static_cast<float>(state % 20001) / 10000.0f - 1.0f;
}

}  // namespace graph_testing
