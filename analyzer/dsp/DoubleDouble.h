#pragma once

// Double-double arithmetic for the level-0 and level-1 power and arctangent: values carried as a
// high double and the low double of its rounding error, products made exact by Veltkamp's
// splitting and Dekker's product (no fused multiply-add, so results do not depend on the
// processor).

namespace SignalKernels {
namespace {

struct DoubleDouble {
  double high;
  double low;
};

// a + b exactly, for any a and b.
inline DoubleDouble TwoSum(double a, double b) {
  const double sum = a + b;
  const double bVirtual = sum - a;
  const double aVirtual = sum - bVirtual;
  return {sum, (a - aVirtual) + (b - bVirtual)};
}

// a = high + low with 26 significant bits in each part.
inline DoubleDouble Split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double scaled = kSplitter * a;
  const double high = scaled - (scaled - a);
  return {high, a - high};
}

// a * b exactly.
inline DoubleDouble TwoProduct(double a, double b) {
  const double product = a * b;
  const DoubleDouble as = Split(a);
  const DoubleDouble bs = Split(b);
  const double error =
      ((as.high * bs.high - product) + as.high * bs.low + as.low * bs.high) + as.low * bs.low;
  return {product, error};
}

// high + low renormalised so that low is below half a unit of high.
inline DoubleDouble Renormalise(double high, double low) { return TwoSum(high, low); }

}  // namespace
}  // namespace SignalKernels
