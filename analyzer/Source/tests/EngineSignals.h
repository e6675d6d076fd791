/*
 * Builds repeatable test signals and pushes them through an FFTProcessor block by block. A test
 * makes its left and right samples first, feeds them, and then asks the engine for its results.
 */
#pragma once
// Signals and feeding helpers for the engine's tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analyzer/Source/FFTProcessor.h"

namespace engine_testing {

inline std::vector<float> Sine(std::int32_t length, double cyclesPerSample, double amplitude, double phase = 0.0) {
  std::vector<float> samples(length);
  for (std::int32_t i = 0; i < length; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * cyclesPerSample * i + phase));
  }
  return samples;
}

// The seed fixes the sequence, so a failing test sees the same samples on each run.
inline std::vector<float> Noise(std::int32_t length, double amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
  std::vector<float> samples(length);
  for (float& sample : samples) sample = static_cast<float>(uniform(generator));
  return samples;
}

// Feeds both signals in hops as the controller does; returns the windows completed.
inline int Feed(FFTProcessor& engine, const std::vector<float>& left, const std::vector<float>& right,
                std::int32_t channelBits, std::int32_t hop = 1024) {
  int windows = 0;
  // The left signal sets the length, so the right one must be at least as long.
  const auto length = static_cast<std::int32_t>(left.size());
  for (std::int32_t offset = 0; offset < length; offset += hop) {
    // The last block may be short: 2500 samples go in as 1024, 1024 and 452.
    windows += engine.AddBlock(left.data(), right.data(), channelBits, offset, std::min(hop, length - offset), hop);
  }
  return windows;
}

}  // namespace engine_testing
