// Level 1: SSE single precision only (no SSE2 integer or double vectors); scalar double code
// stands in for the x87 parts.

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathKernels.h"
#include "analyzer/dsp/MathSupport.h"
#include "analyzer/dsp/PowDouble.h"

namespace SignalKernels {

namespace {

// A multiple of four, so only the last block of a call can have leftover elements. With len 262
// the second block holds 6: elements 256 and 257 take the double logarithm and 258 to 261 the
// polynomial.
constexpr std::int32_t kLnBlock = 256;

// The power of two of the reduction (LnReduce), as a float.
float LnExponent(std::uint32_t bits) {
  float m;
  std::int32_t k;
  LnReduce(bits, m, k);
  return static_cast<float>(k);
}

// One block, worked from its end: groups of four by the polynomial, then the first
// (length mod 4) elements by the double logarithm. Every offender overwrites the block status,
// so the one with the lowest index decides.
KernelStatus LnBlock(const float* src, float* dst, std::int32_t length) {
  KernelStatus status = kStatusOk;
  const std::int32_t lead = length % 4;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 mantissaMask = _mm_set1_ps(FloatFromBits(0x007FFFFFu));
  const __m128 belowSqrt2 = _mm_set1_ps(FloatFromBits(0x3F800000u | kMantissaOfSqrt2));
  for (std::int32_t group = length - 4; group >= lead; group -= 4) {
    const __m128 x = _mm_loadu_ps(src + group);
    // Positive, finite and not zero: everything else is special (NaN fails both compares).
    const int ordinary = _mm_movemask_ps(
        _mm_and_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, _mm_set1_ps(INFINITY))));
    // The exponent fields are taken apart in scalar code because SSE alone has no integer vectors.
    // Special lanes yield a meaningless k here, which does no harm since their results are
    // replaced below.
    alignas(16) std::uint32_t bits[4];
    _mm_store_ps(reinterpret_cast<float*>(bits), x);
    const __m128 k = _mm_setr_ps(LnExponent(bits[0]), LnExponent(bits[1]), LnExponent(bits[2]),
                                 LnExponent(bits[3]));
    const __m128 significand = _mm_or_ps(_mm_and_ps(x, mantissaMask), one);  // [1, 2)
    // This split must agree with the mantissa test in LnReduce, or m and k would differ by a
    // factor of two. For x = 3 the significand 1.5 is not below sqrt(2), so m = 0.75 while
    // LnReduce gives k = 2, and 0.75 * 4 = 3.
    const __m128 below = _mm_cmplt_ps(significand, belowSqrt2);
    const __m128 m = _mm_or_ps(_mm_and_ps(below, significand),
                               _mm_andnot_ps(below, _mm_mul_ps(significand, _mm_set1_ps(0.5f))));
    const __m128 denominator = _mm_add_ps(m, one);
    // The reciprocal estimate is good to about 12 bits; one Newton step, r (2 - d r), roughly
    // doubles that without a division.
    __m128 reciprocal = _mm_rcp_ps(denominator);
    reciprocal =
        _mm_mul_ps(reciprocal, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(denominator, reciprocal)));
    const __m128 results = LnPolynomial(_mm_mul_ps(_mm_sub_ps(m, one), reciprocal), k);
    if (ordinary == 0xF) {
      _mm_storeu_ps(dst + group, results);
      continue;
    }
    alignas(16) float polynomial[4];
    _mm_store_ps(polynomial, results);
    // Lanes run downwards to keep the block's backward order. For {-1, 2, 0, 3} lane 2 sets
    // kWarnLnZero and lane 0 then overwrites it with kWarnLnNegative. Infinity and positive NaN
    // also come here but raise no warning, so they leave the status alone.
    for (int lane = 3; lane >= 0; --lane) {
      if ((ordinary >> lane) & 1) {
        dst[group + lane] = polynomial[lane];
        continue;
      }
      KernelStatus laneStatus = kStatusOk;
      dst[group + lane] = FloatFromBits(LnSpecialResult(bits[lane], laneStatus));
      if (laneStatus != kStatusOk) status = laneStatus;
    }
  }
  // These elements have the lowest indices of the block, so they come last and their warnings
  // override those of the groups. Infinity and positive NaN need no special branch, as std::log
  // passes them through without a warning to report.
  for (std::int32_t i = lead - 1; i >= 0; --i) {
    const std::uint32_t bits = FloatBits(src[i]);
    if ((bits & kFloatSignBit) != 0 || bits == 0) {
      KernelStatus laneStatus = kStatusOk;
      dst[i] = FloatFromBits(LnSpecialResult(bits, laneStatus));
      status = laneStatus;
    } else {
      dst[i] = static_cast<float>(std::log(static_cast<double>(src[i])));
    }
  }
  return status;
}

// atan2 on four lanes whose operands are all finite and non-zero.
__m128 Atan2Lanes(__m128 y, __m128 x) {
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 ax = _mm_andnot_ps(signMask, x);
  const __m128 ay = _mm_andnot_ps(signMask, y);
  // Dividing the smaller magnitude by the larger keeps the quotient at most 1, where the
  // polynomial is used. When |y| is larger, t is negated and pi/2 added, since atan(a) = pi/2 -
  // atan(1/a). Zeros or infinities in both operands would make this division NaN, hence the
  // precondition.
  const __m128 yAbove = _mm_cmplt_ps(ax, ay);
  const __m128 quotient = _mm_div_ps(_mm_min_ps(ax, ay), _mm_max_ps(ax, ay));
  const __m128 t = _mm_xor_ps(quotient, _mm_and_ps(yAbove, signMask));
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 t4 = _mm_mul_ps(t2, t2);
  constexpr float p[9] = {1.0f,
                          -0.3333307206630707f,
                          0.1999261975288391f,
                          -0.14203643798828125f,
                          0.10640934109687805f,
                          -0.07504294812679291f,
                          0.04269152134656906f,
                          -0.016068629920482635f,
                          0.002849889686331153f};
  // The polynomial in t2 is split into even and odd coefficients, each evaluated by Horner's rule
  // in t4, then joined as even + t2 * odd. This shortens the dependency chain.
  __m128 even = _mm_set1_ps(p[8]);
  for (int i = 6; i >= 0; i -= 2) even = _mm_add_ps(_mm_set1_ps(p[i]), _mm_mul_ps(t4, even));
  __m128 odd = _mm_set1_ps(p[7]);
  for (int i = 5; i >= 1; i -= 2) odd = _mm_add_ps(_mm_set1_ps(p[i]), _mm_mul_ps(t4, odd));
  const __m128 polynomial = _mm_add_ps(even, _mm_mul_ps(odd, t2));
  const __m128 base = _mm_and_ps(yAbove, _mm_set1_ps(1.5707963705062866f));
  const __m128 angle = _mm_add_ps(base, _mm_mul_ps(t, polynomial));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 xSign = _mm_and_ps(x, signMask);
  const __m128 xNegative = _mm_cmplt_ps(x, _mm_setzero_ps());
  // OR-ing a sign bit into 1.0 gives a factor of 1 or -1, so a negative x turns the angle into pi
  // - angle, and the sign of y is applied last. For y = 2, x = -1: t = -0.5, angle is about 1.107
  // and the result about 2.034. A zero x of negative sign would be negated without gaining pi, so
  // it must not get here.
  const __m128 quadrant = _mm_add_ps(_mm_mul_ps(angle, _mm_or_ps(one, xSign)),
                                     _mm_and_ps(xNegative, _mm_set1_ps(3.1415927410125732f)));
  return _mm_mul_ps(quadrant, _mm_or_ps(one, _mm_and_ps(y, signMask)));
}

// Zero, subnormal, infinite or NaN: the product of the operands leaves the normal double range.
bool ProductLeavesNormalRange(double product) {
  const std::uint64_t exponent = (DoubleBits(product) >> 52) & 0x7FF;
  return exponent == 0 || exponent == 0x7FF;
}

}  // namespace

// Scalar double counterpart of Atan2Lanes for operands its caller's range test rejects. Zeros,
// infinities and NaN go to the library function; what remains, such as subnormals, uses the same
// reduction and polynomial shape. Equal magnitudes take the pi/2 branch here with t = -1, whereas
// Atan2Lanes treats them as t = 1; both lead to pi/4.
float VecAtan2Special(float y, float x) {
  if (std::isnan(y) || std::isnan(x) || y == 0.0f || x == 0.0f || std::isinf(y) || std::isinf(x)) {
    return Atan2Reference(y, x);
  }
  const double ay = std::fabs(static_cast<double>(y));
  const double ax = std::fabs(static_cast<double>(x));
  const bool yAbove = ay >= ax;
  const double t = (yAbove ? -ax : ay) / (yAbove ? ay : ax);
  const double t2 = t * t;
  constexpr double q[9] = {0.9999999847657783,   -0.33333073345087993, 0.19992619392476843,
                           -0.14203644473963029, 0.10640934057731669,  -0.07504294613725987,
                           0.04269152021214718,  -0.01606862956994029, 0.002849889780077728};
  double polynomial = q[8];
  for (int i = 7; i >= 0; --i) polynomial = q[i] + t2 * polynomial;
  const double angle = (yAbove ? 1.5707963267948966 : 0.0) + t * polynomial;
  const bool xNegative = x < 0.0f;
  const double quadrant = angle * (xNegative ? -1.0 : 1.0) + (xNegative ? 3.141592653589793 : 0.0);
  return static_cast<float>(quadrant * (std::signbit(y) ? -1.0 : 1.0));
}

// LnBlock reports the lowest offender within a block and NoteWarning keeps the first block that
// reports one, so together they name the lowest offending index of the whole call.
KernelStatus VecLn_Sse(const float* src, float* dst, std::int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadSize;
  KernelStatus status = kStatusOk;
  for (std::int32_t first = 0; first < len; first += kLnBlock) {
    const KernelStatus blockStatus =
        LnBlock(src + first, dst + first, std::min(kLnBlock, len - first));
    NoteWarning(status, blockStatus);
  }
  return status;
}

KernelStatus VecPowScalar_Sse(const float* src, float exponent, float* dst, std::int32_t len) {
  return PowScalarDouble<RaiseFpException_Sse>(src, exponent, dst, len);
}

KernelStatus VecAtan2_Sse(const float* srcY, const float* srcX, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (srcY == nullptr || srcX == nullptr || dst == nullptr) return kStatusNullPointer;
  // Constructed after the argument checks, so a rejected call leaves MXCSR alone; the destructor
  // restores the control bits on return.
  const SseRoundToNearestScope roundToNearest;
  std::int32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    // One product tests eight operands at once: a zero, infinity or NaN among them cannot be
    // multiplied back into the normal range. Finite floats cannot overflow it, since even the
    // eighth power of the largest stays below 2^1024, but tiny ones can underflow: eight values of
    // 1e-39 give 1e-312, a subnormal, and the group takes the scalar path.
    double product = 1.0;
    for (int lane = 0; lane < 4; ++lane) product *= srcY[i + lane];
    for (int lane = 0; lane < 4; ++lane) product *= srcX[i + lane];
    if (ProductLeavesNormalRange(product)) {
      // All eight operands are copied before the first result is written, matching the
      // load-then-store order of the vector path if dst overlaps a source.
      float y[4];
      float x[4];
      std::copy_n(srcY + i, 4, y);
      std::copy_n(srcX + i, 4, x);
      for (int lane = 0; lane < 4; ++lane) dst[i + lane] = VecAtan2Special(y[lane], x[lane]);
      continue;
    }
    _mm_storeu_ps(dst + i, Atan2Lanes(_mm_loadu_ps(srcY + i), _mm_loadu_ps(srcX + i)));
  }
  for (; i < len; ++i) {
    const float y = srcY[i];
    const float x = srcX[i];
    const double xy = static_cast<double>(x) * y;
    // The fourth power of x * y equals the group product with four copies of the pair, so a
    // leftover element meets the same range test as a full group.
    const double squared = xy * xy;
    if (ProductLeavesNormalRange(squared * squared)) {
      dst[i] = VecAtan2Special(y, x);
    } else {
      _mm_store_ss(dst + i, Atan2Lanes(_mm_set1_ps(y), _mm_set1_ps(x)));
    }
  }
  return kStatusOk;
}

KernelStatus VecRound_Sse(const float* src, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 big = _mm_set1_ps(kTwoTo23);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  std::int32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m128 value = _mm_loadu_ps(src + i);
    const __m128 magnitude = _mm_andnot_ps(signMask, value);
    const __m128 small = _mm_cmplt_ps(magnitude, big);  // false for NaN
    // Adding and removing 2^23 gives an integer within one of the magnitude in any rounding
    // mode; stepping down where it went above gives the truncation.
    __m128 whole = _mm_sub_ps(_mm_add_ps(magnitude, big), big);
    // With rounding to nearest, 2.75 first gives 3, is stepped down to 2, and its remainder 0.75
    // takes it up to 3 again. For 2.5 the sum ties to even and gives 2, and the remainder of
    // exactly 0.5 rounds it away from zero to 3.
    whole = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, magnitude), one));
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(magnitude, whole), half);
    const __m128 rounded =
        _mm_or_ps(_mm_add_ps(whole, _mm_and_ps(up, one)), _mm_and_ps(value, signMask));
    // Lanes of 2^23 or more, infinities and NaN keep their input bits, because the addition above
    // is of no use for them.
    _mm_storeu_ps(dst + i, _mm_or_ps(_mm_and_ps(small, rounded), _mm_andnot_ps(small, value)));
  }
  for (; i < len; ++i) dst[i] = RoundHalfAwayFromZero(src[i]);
  return kStatusOk;
}

}  // namespace SignalKernels
