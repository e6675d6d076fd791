#pragma once

// The one-pass sums of the mean and standard deviation, shared by the levels: elements at even
// and odd positions summed apart in groups of four, with their squares. Internal linkage.

#include <cstdint>

namespace SignalKernels {
namespace {

struct Moments {
  double sum;      // of the elements
  double squares;  // of their squares
};

// SquaresInPairs: the two squares of a group's even (or odd) positions are added to each other
// before they join their sum (levels 0 and 1); otherwise each square is added on its own.
template <bool SquaresInPairs>
inline Moments OnePassMoments(const float* src, std::int32_t length) {
  double even = 0.0, odd = 0.0, evenSquares = 0.0, oddSquares = 0.0;
  std::int32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const double x0 = src[i], x1 = src[i + 1], x2 = src[i + 2], x3 = src[i + 3];
    even += x0;
    odd += x1;
    even += x2;
    odd += x3;
    if constexpr (SquaresInPairs) {
      evenSquares += x0 * x0 + x2 * x2;
      oddSquares += x1 * x1 + x3 * x3;
    } else {
      evenSquares += x0 * x0;
      evenSquares += x2 * x2;
      oddSquares += x1 * x1;
      oddSquares += x3 * x3;
    }
  }
  Moments m{SquaresInPairs ? odd + even : even + odd, evenSquares + oddSquares};
  for (; i < length; ++i) {
    const double x = src[i];
    m.sum += x;
    m.squares += x * x;
  }
  return m;
}

}  // namespace
}  // namespace SignalKernels
