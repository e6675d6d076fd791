/*
 * Runs single samples through direct-form and lattice second-order sections, whose two state words
 * the caller keeps between calls, and tests their coefficients for stability.
 */
#include "analyzer/Source/FilterSections.h"

#include <cmath>

namespace {

bool InsideTwo(float value) { return value > -2.0f && value < 2.0f; }

}  // namespace

bool DirectForm2TransposeSOS<float>::IsStable() const {
  // Both pole tests are on twice the pole radius.
  const float p = a1 * a1 - 4.0f * a2;
  // Complex poles: a1 = 0 and a2 = 0.81 give p = -3.24 and twice the radius 1.8, inside 2.
  if (p < 0.0f) {
    const float imaginary = std::sqrt(-p);
    return InsideTwo(std::sqrt(imaginary * imaginary + a1 * a1));
  }
  const float q = std::sqrt(p);
  return InsideTwo(q - a1) && InsideTwo(-a1 - q);
}

float DirectForm2TransposeSOS<float>::ProcessSample(float input, float* state) const {
  const double x = input;
  const double y = b0 * x + state[1];
  // This needs the old state[0], so it must come before state[0] is replaced.
  state[1] = static_cast<float>(b1 * x + state[0] - a1 * y);
  state[0] = static_cast<float>(b2 * x - a2 * y);
  return static_cast<float>(y);
}

bool AllPassLatticeSOS<float>::IsStable() const { return std::fabs(k1) <= 1.0f && std::fabs(k2) <= 1.0f; }

float AllPassLatticeSOS<float>::ProcessSample(float input, float* state) const {
  const float previous = state[1];
  const float f = input - k2 * state[1];
  const float v = f - k1 * state[0];
  state[1] = k1 * v + state[0];
  state[0] = v;
  return (f * k2 + previous) * c1 + c0 * input;
}
