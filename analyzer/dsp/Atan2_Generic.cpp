// Level-0 arctangent: double-double arithmetic with a table of breakpoints, rounded once to double
// and then to float.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/DoubleDouble.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSupport.h"

namespace SignalKernels {

namespace {

constexpr int kBreakpoints = 114;
constexpr double kSwitchPoint = 0.125;
constexpr DoubleDouble kPi = {3.141592653589793, 1.2246467991473532e-16};
constexpr DoubleDouble kHalfPi = {1.5707963267948966, 6.123233995736766e-17};
constexpr double kSeries[7] = {-0.3333333333333333, 0.19999999999994408, -0.1428571428262597,
                               0.11111110301985087, -0.0909079559611586, 0.07683539769703819,
                               -0.06313688776899645};

// atan(c_i) as a 26-bit high part and the remainder, for the breakpoints
// c_i = 0.125 2^(i/2) (1.25 for even i, 1.75 for odd i).
struct BreakpointTable {
  std::array<DoubleDouble, kBreakpoints> atan;
};

const BreakpointTable& Breakpoints() {
  static const BreakpointTable table = [] {
    BreakpointTable t{};
    for (int i = 0; i < kBreakpoints; ++i) {
      const long double c = std::ldexp(i % 2 == 0 ? 1.25L : 1.75L, i / 2 - 3);
      const long double exact = std::atan(c);
      const int exponent = std::ilogb(static_cast<double>(exact));
      const double high = std::ldexp(
          std::nearbyint(std::ldexp(static_cast<double>(exact), 25 - exponent)), exponent - 25);
      t.atan[i] = {high, static_cast<double>(exact - high)};
    }
    return t;
  }();
  return table;
}

// x (1 + x^2 P(x^2)) - x, the odd series beyond its first term.
double SeriesTail(double x) {
  const double x2 = x * x;
  double p = kSeries[6];
  for (int i = 5; i >= 0; --i) p = kSeries[i] + x2 * p;
  return x * (x2 * p);
}

// The quotient a/b as a double-double, corrected once with an exact product.
DoubleDouble Quotient(DoubleDouble a, DoubleDouble b) {
  const double q = a.high / b.high;
  const DoubleDouble product = TwoProduct(q, b.high);
  const double remainder = (((a.high - product.high) - product.low) + a.low) - q * b.low;
  return Renormalise(q, remainder / b.high);
}

// atan(q) for q = |y|/|x| as a double-double, 0 < q < 2^54.
DoubleDouble ArctangentOfRatio(DoubleDouble q) {
  if (q.high < kSwitchPoint) {
    return Renormalise(q.high, q.low + SeriesTail(q.high));
  }
  const auto highWord = static_cast<std::int32_t>(DoubleBits(q.high) >> 32);
  const int index = std::min((highWord - 0x3FC00000) >> 19, kBreakpoints - 1);
  // The breakpoint of q's half binade: its sign, exponent and first fraction bit, then a one.
  const double c =
      DoubleFromBits((DoubleBits(q.high) & 0xFFF8000000000000ull) | 0x0004000000000000ull);
  // t = (q - c)/(1 + q c); q - c is exact (same binade).
  const DoubleDouble numerator = Renormalise(q.high - c, q.low);
  const DoubleDouble qc = TwoProduct(q.high, c);
  const DoubleDouble onePlus = TwoSum(1.0, qc.high);
  const DoubleDouble denominator = Renormalise(onePlus.high, onePlus.low + qc.low + q.low * c);
  const DoubleDouble t = Quotient(numerator, denominator);
  const DoubleDouble& base = Breakpoints().atan[index];
  const DoubleDouble sum = TwoSum(base.high, t.high);
  return Renormalise(sum.high, sum.low + base.low + t.low + SeriesTail(t.high));
}

float Atan2DoubleDouble(float yf, float xf) {
  const bool special = std::isnan(yf) || std::isnan(xf) || std::isinf(yf) || std::isinf(xf) ||
                       yf == 0.0f || xf == 0.0f;
  if (special) return Atan2Reference(yf, xf);
  const double y = yf;
  const double x = xf;
  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  const int exponentDifference = std::ilogb(ay) - std::ilogb(ax);
  double angle;
  if (exponentDifference <= -54) {
    angle = x < 0.0 ? kPi.high : ay / ax;
  } else if (exponentDifference >= 54) {
    angle = exponentDifference >= 74 ? kHalfPi.high : kHalfPi.high + (kHalfPi.low - x / ay);
  } else {
    DoubleDouble a = ArctangentOfRatio(Quotient({ay, 0.0}, {ax, 0.0}));
    if (x < 0.0) {
      const DoubleDouble difference = TwoSum(kPi.high, -a.high);
      a = Renormalise(difference.high, difference.low + (kPi.low - a.low));
    }
    angle = a.high + a.low;
  }
  return static_cast<float>(std::copysign(angle, y));
}

}  // namespace

KernelStatus VecAtan2_Generic(const float* srcY, const float* srcX, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (srcY == nullptr || srcX == nullptr || dst == nullptr) return kStatusNullPointer;
  const SseRoundToNearestScope roundToNearest;
  for (std::int32_t i = 0; i < len; ++i) dst[i] = Atan2DoubleDouble(srcY[i], srcX[i]);
  return kStatusOk;
}

}  // namespace SignalKernels
