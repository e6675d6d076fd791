#pragma once

// Scalar pieces shared by the levels of the math family. Each level's translation unit compiles
// its own copy (unnamed namespace), so no level runs instructions of another.

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

inline std::uint32_t FloatBits(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float FloatFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline std::uint64_t DoubleBits(double value) { return std::bit_cast<std::uint64_t>(value); }
inline double DoubleFromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr std::uint32_t kFloatSignBit = 0x80000000u;
constexpr std::uint32_t kFloatPositiveInfinity = 0x7F800000u;
constexpr std::uint32_t kFloatNegativeInfinity = 0xFF800000u;
constexpr std::uint32_t kFloatDefaultNan = 0xFFC00000u;  // quiet NaN with the sign bit set

// The power and the arctangent compute as if rounding to nearest with subnormals intact whatever
// the caller chose: MXCSR's rounding-control and flush-to-zero bits (13 to 15) and its
// denormals-are-zero bit (6), which would turn the double-precision paths' subnormal operands into
// zeros, are cleared for the call when set, and only those bits are put back, so exception flags
// raised by the call stay visible to the caller.
class SseRoundToNearestScope {
 public:
  SseRoundToNearestScope() : saved_(_mm_getcsr()) {
    if ((saved_ & kControlBits) != 0) _mm_setcsr(saved_ & ~kControlBits);
  }
  ~SseRoundToNearestScope() {
    if ((saved_ & kControlBits) != 0)
      _mm_setcsr((_mm_getcsr() & ~kControlBits) | (saved_ & kControlBits));
  }
  SseRoundToNearestScope(const SseRoundToNearestScope&) = delete;
  SseRoundToNearestScope& operator=(const SseRoundToNearestScope&) = delete;

 private:
  static constexpr unsigned kControlBits = 0xE040u;
  unsigned saved_;
};

// The first offending element of a call decides its warning.
inline void NoteWarning(KernelStatus& status, KernelStatus warning) {
  if (status == kStatusOk) status = warning;
}

// ---- Natural logarithm ----

// Whether a float's bits have no finite logarithm or are passed through: sign bit set, +0, +inf
// or a positive NaN.
inline bool IsLnSpecial(std::uint32_t bits) {
  return (bits & kFloatSignBit) != 0 || bits == 0 || bits >= kFloatPositiveInfinity;
}

// The result of a special input (IsLnSpecial) and the warning it raises. A positive NaN comes out
// quiet with its own payload.
inline std::uint32_t LnSpecialResult(std::uint32_t bits, KernelStatus& status) {
  if ((bits & kFloatSignBit) != 0) {
    NoteWarning(status, kWarnLnNegative);
    return kFloatDefaultNan;
  }
  if (bits == 0) {
    NoteWarning(status, kWarnLnZero);
    return kFloatNegativeInfinity;
  }
  if (bits == kFloatPositiveInfinity) return kFloatPositiveInfinity;
  return bits | 0x00400000u;
}

// Polynomial logarithm on the reduction of the float's bit fields (the SIMD levels):
// ln x = s (2 + g (c3 + g (c2 + g (c1 + g c0)))) + k ln2 with s = (m - 1)/(m + 1), g = s^2.
constexpr float kLnC0 = std::bit_cast<float>(0x3E7353DAu);
constexpr float kLnC1 = std::bit_cast<float>(0x3E920CCAu);
constexpr float kLnC2 = std::bit_cast<float>(0x3ECCCD95u);
constexpr float kLnC3 = std::bit_cast<float>(0x3F2AAAAAu);
constexpr float kLnTwo = std::bit_cast<float>(0x3F317218u);
constexpr std::uint32_t kMantissaOfSqrt2 = 0x3504F2u;

// The polynomial on four lanes of s and k (k as floats); SSE single precision only, so that
// level 1 can share it.
inline __m128 LnPolynomial(__m128 s, __m128 k) {
  const __m128 g = _mm_mul_ps(s, s);
  __m128 p = _mm_mul_ps(g, _mm_set1_ps(kLnC0));
  p = _mm_mul_ps(g, _mm_add_ps(_mm_set1_ps(kLnC1), p));
  p = _mm_mul_ps(g, _mm_add_ps(_mm_set1_ps(kLnC2), p));
  p = _mm_mul_ps(g, _mm_add_ps(_mm_set1_ps(kLnC3), p));
  p = _mm_mul_ps(s, _mm_add_ps(_mm_set1_ps(2.0f), p));
  return _mm_add_ps(p, _mm_mul_ps(k, _mm_set1_ps(kLnTwo)));
}

// The reduction of a positive float's bit fields: x = m 2^k with m in [sqrt(2)/2, sqrt(2)).
// Subnormals are read as if normal, which the callers accept.
inline void LnReduce(std::uint32_t bits, float& m, std::int32_t& k) {
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  const std::int32_t exponent = static_cast<std::int32_t>((bits & 0xFF800000u) - 0x3F000000u) >> 23;
  if (mantissa < kMantissaOfSqrt2) {
    m = FloatFromBits(mantissa | 0x3F800000u);
    k = exponent - 1;
  } else {
    m = FloatFromBits(mantissa | 0x3F000000u);
    k = exponent;
  }
}

// ---- Arctangent ----

// atan2 in double precision rounded to float; a NaN operand gives y + x. Special values (zeros,
// infinities) follow the table of atan2 exactly.
inline float Atan2Reference(float y, float x) {
  if (std::isnan(y) || std::isnan(x)) {
    return static_cast<float>(static_cast<double>(y) + static_cast<double>(x));
  }
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

// ---- Rounding ----

constexpr float kTwoTo23 = 8388608.0f;  // from here on every float is an integer

// Nearest integer, halves away from zero, the sign of zero kept; big values, infinities and NaN
// pass through.
inline float RoundHalfAwayFromZero(float value) {
  const float magnitude = std::fabs(value);
  if (!(magnitude < kTwoTo23)) return value;
  const float truncated = static_cast<float>(static_cast<std::int32_t>(magnitude));
  const float rounded = (magnitude - truncated >= 0.5f) ? truncated + 1.0f : truncated;
  return std::copysign(rounded, value);
}

// ---- Power ----

enum class ExponentClass { kNonInteger, kOdd, kEven };

// From the float's bits: |y| below 1 (zero aside), infinities and NaN are not integers; every
// finite |y| of 2^24 or more is even.
inline ExponentClass ClassifyExponent(float y) {
  const std::uint32_t magnitude = FloatBits(y) & ~kFloatSignBit;
  if (magnitude == 0) return ExponentClass::kEven;
  if (magnitude >= kFloatPositiveInfinity) return ExponentClass::kNonInteger;
  const int exponent = static_cast<int>(magnitude >> 23) - 127;
  if (exponent < 0) return ExponentClass::kNonInteger;
  if (exponent >= 24) return ExponentClass::kEven;
  const std::uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
  const int fractionBits = 23 - exponent;
  if (fractionBits > 0 && (significand & ((1u << fractionBits) - 1)) != 0) {
    return ExponentClass::kNonInteger;
  }
  return ((significand >> fractionBits) & 1u) != 0 ? ExponentClass::kOdd : ExponentClass::kEven;
}

// How a NaN operand comes out: the generic levels add the operands (a quiet NaN), the SIMD levels
// hand back the NaN operand itself, the base first.
enum class PowNanResult { kSumOfOperands, kOperand };

struct PowSpecialOutcome {
  bool handled;  // false: a plain case left to the caller's general path
  float value;
  bool domain;  // a domain case: the warning and the invalid-operation exception follow
};

// The special values of x^y. Plain cases (a positive finite base with a finite non-zero exponent,
// a negative finite base other than -1 with an integer exponent) are left to the caller.
inline PowSpecialOutcome VecPowSpecial(float x, float y, PowNanResult nanResult) {
  const std::uint32_t xBits = FloatBits(x);
  const std::uint32_t yBits = FloatBits(y);
  const std::uint32_t xMagnitude = xBits & ~kFloatSignBit;
  const std::uint32_t yMagnitude = yBits & ~kFloatSignBit;
  const bool xNegative = (xBits & kFloatSignBit) != 0;
  const bool yNegative = (yBits & kFloatSignBit) != 0;
  const bool xNan = xMagnitude > kFloatPositiveInfinity;
  const bool yNan = yMagnitude > kFloatPositiveInfinity;
  const bool yInfinite = yMagnitude == kFloatPositiveInfinity;
  const bool xInfinite = xMagnitude == kFloatPositiveInfinity;
  constexpr std::uint32_t kOneBits = 0x3F800000u;
  const auto value = [](float v) { return PowSpecialOutcome{true, v, false}; };
  const auto domain = [](float v) { return PowSpecialOutcome{true, v, true}; };

  if (yMagnitude == 0 || xBits == kOneBits) {
    if ((xNan || yNan) && nanResult == PowNanResult::kSumOfOperands) {
      // A signalling NaN still raises invalid on the way.
      volatile float sum = x + y;
      (void)sum;
    }
    return value(1.0f);
  }
  if (xBits == (kOneBits | kFloatSignBit) && yInfinite) return value(1.0f);
  if (xNan || yNan) {
    if (nanResult == PowNanResult::kSumOfOperands) {
      return value(static_cast<float>(static_cast<double>(x) + static_cast<double>(y)));
    }
    return value(xNan ? x : y);
  }
  const ExponentClass yClass = ClassifyExponent(y);
  const bool oddNegative = xNegative && yClass == ExponentClass::kOdd;
  const float signedOne = oddNegative ? -1.0f : 1.0f;
  const float infinity = INFINITY;
  if (xMagnitude == 0) {
    if (!yNegative) return value(0.0f * signedOne);
    return domain(signedOne * infinity);
  }
  if (yInfinite) {
    const bool xAboveOne = xMagnitude > kOneBits;
    return value(xAboveOne == !yNegative ? infinity : 0.0f);
  }
  if (xInfinite) return value(yNegative ? 0.0f * signedOne : infinity * signedOne);
  if (xNegative && yClass == ExponentClass::kNonInteger) {
    return domain(FloatFromBits(kFloatDefaultNan));
  }
  if (xNegative && xMagnitude == kOneBits) return value(signedOne);
  return PowSpecialOutcome{false, 0.0f, false};
}

}  // namespace
}  // namespace SignalKernels
