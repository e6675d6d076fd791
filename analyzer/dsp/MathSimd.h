/*
 * Computes logarithm, power with one shared exponent, two-argument arctangent and rounding over
 * float arrays, four SSE lanes at a time. Each array function checks its arguments, then walks the
 * input in groups. Power and arctangent hand a whole group of eight to a scalar routine when one
 * of its lanes fails a range test, the logarithm replaces just the special elements, and rounding
 * masks large values and NaN inside the vector code. Warnings travel back through a status
 * reference passed down the calls. The power tables are built on first use and are read-only
 * afterwards. The closing macro turns these templates into one level's members, supplying its
 * exception raiser and its truncation.
 */
#pragma once

// The logarithm, power, arctangent and rounding kernels of levels 2 to 5 (SSE2 and up). Each of
// those levels' files includes this header and compiles its own copy for its instruction set; the
// unnamed namespace keeps the copies apart.

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/MathSupport.h"

namespace SignalKernels {
namespace {

inline __m128i Splat(std::uint32_t bits) { return _mm_set1_epi32(static_cast<int>(bits)); }

// ---- Natural logarithm ----

constexpr std::int32_t kLnBlock = 256;
// A block shorter than this goes through four-element groups even when its pointers could be
// aligned. The minimum also guarantees that the lead of at most three elements fits in the block.
constexpr std::int32_t kLnAlignedPathMinimum = 32;

struct LnReduction {
  __m128 m;   // in [sqrt(2)/2, sqrt(2)) for ordinary lanes
  __m128i k;  // the power of two
};

// m and k of the reduction in four integer operations: subtracting the bits of sqrt(2)/2 (less
// one unit) borrows from the exponent exactly when the mantissa field lies below sqrt(2)'s, which
// moves m into [1, sqrt(2)) and k one down. For negative inputs, +0, infinities and NaN, k lands
// outside -62..63.
inline LnReduction ReduceLanes(__m128i bits) {
  const __m128i offset = _mm_sub_epi32(bits, Splat(0x3F000000u | kMantissaOfSqrt2));
  const __m128i k = _mm_srai_epi32(offset, 23);
  // Taking away the high part of offset leaves the subtracted constant plus offset's low 23 bits,
  // so m stays in its range whatever the input, NaN and zero included, and m + 1 is never zero.
  // Special inputs therefore show up in k alone. For 8.0 (0x41000000), k is 3 and m is 1.0; for
  // 1.5 (0x3FC00000), k is 1 and m is 0.75.
  const __m128i m = _mm_sub_epi32(bits, _mm_and_si128(offset, Splat(0xFF800000u)));
  return {_mm_castsi128_ps(m), k};
}

// Whether a group has a lane whose power of two lies outside -62..63: every special input lands
// there (and very large or small ordinary ones, which the per-element store recognises as
// ordinary). The powers of two of two vectors are compared at once as signed 16-bit numbers.
inline bool HasOutOfRangeLane(__m128i kLow, __m128i kHigh) {
  // The 32-bit shift by 23 leaves k in -256..255, so packing to 16 bits loses nothing. A caller
  // with a single vector passes it twice.
  const __m128i k = _mm_packs_epi32(kLow, kHigh);
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi16(k, _mm_set1_epi16(-62)), _mm_cmpgt_epi16(k, _mm_set1_epi16(63)));
  return _mm_movemask_epi8(outside) != 0;
}

// Stores count results of a group that holds a special lane, one by one in index order.
inline void StoreLnGroupByElement(__m128i bits, __m128 results, float* dst, int count,
                                  KernelStatus& status) {
  alignas(16) std::uint32_t sourceBits[4];
  alignas(16) float polynomial[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sourceBits), bits);
  _mm_store_ps(polynomial, results);
  for (int lane = 0; lane < count; ++lane) {
    // Ordinary lanes keep the vector result, so a special neighbour does not change their value.
    // The source bits were loaded before the first store, which lets dst be the same array as src.
    dst[lane] = IsLnSpecial(sourceBits[lane])
                    ? FloatFromBits(LnSpecialResult(sourceBits[lane], status))
                    : polynomial[lane];
  }
}

// Up to four elements; a partial group repeats its last element to fill the lanes.
inline void LnFourElements(const float* src, float* dst, int count, KernelStatus& status) {
  __m128i bits;
  if (count == 4) {
    bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  } else {
    alignas(16) float lanes[4];
    // The count must be at least 1, or the index would be -1. With count 3 the lanes hold elements
    // 0, 1, 2, 2; repeating a real element means the spare lane cannot send the group to the
    // per-element store on its own account.
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = src[std::min(lane, count - 1)];
    bits = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  }
  const LnReduction r = ReduceLanes(bits);
  const __m128 one = _mm_set1_ps(1.0f);
  // ln m equals 2 atanh(s) for s = (m - 1)/(m + 1), and the range of m keeps |s| below about
  // 0.172, where a short polynomial suffices. The power of two goes to LnPolynomial as a float.
  const __m128 s = _mm_div_ps(_mm_sub_ps(r.m, one), _mm_add_ps(r.m, one));
  const __m128 results = LnPolynomial(s, _mm_cvtepi32_ps(r.k));
  if (HasOutOfRangeLane(r.k, r.k)) {
    StoreLnGroupByElement(bits, results, dst, count, status);
  } else if (count == 4) {
    _mm_storeu_ps(dst, results);
  } else {
    alignas(16) float stored[4];
    _mm_store_ps(stored, results);
    std::copy_n(stored, count, dst);
  }
}

// Eight elements from 16-byte aligned source and destination, one division for both halves:
// 1/((ma + 1)(mb + 1)) serves sa = (ma - 1)(mb + 1) and sb = (mb - 1)(ma + 1).
inline void LnEightAligned(const float* src, float* dst, KernelStatus& status) {
  const __m128i bitsA = _mm_load_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i bitsB = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 4));
  const LnReduction a = ReduceLanes(bitsA);
  const LnReduction b = ReduceLanes(bitsB);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 aPlus = _mm_add_ps(a.m, one);
  const __m128 bPlus = _mm_add_ps(b.m, one);
  // Both factors lie between about 1.7 and 2.42, so their product can neither overflow nor vanish.
  // This route rounds more often than the direct division in LnFourElements, so the last bit of a
  // result may depend on which path an element takes, and so on alignment and length.
  const __m128 reciprocal = _mm_div_ps(one, _mm_mul_ps(aPlus, bPlus));
  const __m128 sA = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(a.m, one), bPlus), reciprocal);
  const __m128 sB = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(b.m, one), aPlus), reciprocal);
  const __m128 resultsA = LnPolynomial(sA, _mm_cvtepi32_ps(a.k));
  const __m128 resultsB = LnPolynomial(sB, _mm_cvtepi32_ps(b.k));
  // One test covers all eight lanes. When it fires, both halves are stored by element, the lower
  // half first, so status is updated in index order.
  if (HasOutOfRangeLane(a.k, b.k)) {
    StoreLnGroupByElement(bitsA, resultsA, dst, 4, status);
    StoreLnGroupByElement(bitsB, resultsB, dst + 4, 4, status);
    return;
  }
  _mm_store_ps(dst, resultsA);
  _mm_store_ps(dst + 4, resultsB);
}

inline void LnFourElementPath(const float* src, float* dst, std::int32_t count,
                              KernelStatus& status) {
  for (std::int32_t i = 0; i < count; i += 4) {
    LnFourElements(src + i, dst + i, static_cast<int>(std::min<std::int32_t>(4, count - i)),
                   status);
  }
}

// Picks the path for one block. Aligned loads and stores need src and dst to have the same offset
// within 16 bytes, because the same lead must bring both to a boundary, and dst must sit on a
// float boundary for a whole number of elements to reach it.
inline void LnBlock(const float* src, float* dst, std::int32_t count, KernelStatus& status) {
  const auto srcAddress = reinterpret_cast<std::uintptr_t>(src);
  const auto dstAddress = reinterpret_cast<std::uintptr_t>(dst);
  const bool alignable = count >= kLnAlignedPathMinimum && ((srcAddress ^ dstAddress) & 15u) == 0 &&
                         (dstAddress & 3u) == 0;
  if (!alignable) {
    LnFourElementPath(src, dst, count, status);
    return;
  }
  // The number of floats up to the next 16-byte boundary, 0 to 3. A dst offset of 4 gives (16 - 4)
  // / 4 = 3, and an offset of 0 gives 0 through the second mask. With count 256 and lead 3, the
  // aligned loop covers elements 3 to 250 and the last five go through the four-element path.
  const std::int32_t lead = static_cast<std::int32_t>(((16u - (dstAddress & 15u)) & 15u) / 4u);
  LnFourElementPath(src, dst, lead, status);
  const std::int32_t alignedEnd = lead + ((count - lead) & ~7);
  for (std::int32_t i = lead; i < alignedEnd; i += 8) LnEightAligned(src + i, dst + i, status);
  LnFourElementPath(src + alignedEnd, dst + alignedEnd, count - alignedEnd, status);
}

// Null pointers are tested before the length, so a null pointer with length 0 reports
// kStatusNullPointer; the other array functions here test the length first. A block spans 1024
// bytes, so each block starts at the same offset within 16 bytes and has the same lead if it takes
// the aligned path.
inline KernelStatus VecLnSimd(const float* src, float* dst, std::int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadSize;
  KernelStatus status = kStatusOk;
  for (std::int32_t first = 0; first < len; first += kLnBlock) {
    LnBlock(src + first, dst + first, std::min(kLnBlock, len - first), status);
  }
  return status;
}

// ---- Power ----

struct PowTables {
  // Index 256, the knot 2.0, is needed because a significand close to 2 rounds up to it.
  std::array<double, 257> logOfKnot;    // ln(1 + k/256)
  std::array<double, 257> inverseKnot;  // 1/(1 + k/256)
  std::array<float, 128> expHigh;       // 2^(j/128) = high (1 + low)
  std::array<float, 128> expLow;
  std::array<std::uint64_t, 128> expFraction;  // fraction bits of 2^(j/128) as a double
};

// The function-local static is built once, on the first call, and C++ makes concurrent first calls
// wait for it. Each file that includes the header has its own copy.
inline const PowTables& GetPowTables() {
  static const PowTables tables = [] {
    PowTables t{};
    for (int k = 0; k <= 256; ++k) {
      const long double knot = 1.0L + k / 256.0L;
      t.logOfKnot[k] = static_cast<double>(std::log(knot));
      t.inverseKnot[k] = static_cast<double>(1.0L / knot);
    }
    for (int j = 0; j < 128; ++j) {
      const long double exact = std::exp2(j / 128.0L);
      t.expHigh[j] = static_cast<float>(exact);
      // Keeps, as a relative correction, what rounding to float took from expHigh, so the
      // single-precision path can add it back.
      t.expLow[j] = static_cast<float>(exact / t.expHigh[j] - 1.0L);
      t.expFraction[j] = DoubleBits(static_cast<double>(exact)) & 0x000FFFFFFFFFFFFFull;
    }
    return t;
  }();
  return tables;
}

constexpr double kLn2 = 0.6931471805599453;
constexpr double kLogCoefficient2 = -0.4999999999992423;
constexpr double kLogCoefficient3 = 0.33333333333238757;
// This factor and the next convert between a natural logarithm and a count of steps of 2^(1/128);
// they are reciprocals and must change together with the 128-entry tables.
constexpr double kSteps128PerLn2 = 184.6649652337873;
constexpr double kLn2Per128Steps = 0.0054152123481245725;
// At this size neighbouring doubles are 1 apart, so adding it rounds a value to an integer, which
// can be read in two's complement from the low 32 bits. The factor 1.5 leaves room for negative
// values without a change of exponent.
constexpr double kRoundingShifter = 6755399441055744.0;  // 1.5 * 2^52
// Keeps the step count n within ±16127, so n >> 7 lies in -126..125 and the single-precision scale
// is always a normal float.
constexpr double kFastLaneLimit = 87.333740234375;
constexpr double kSubnormalScale = 9744803446.248903;  // e^23
constexpr std::uint32_t kDoubleOverflowHighWord = 0x4086232Bu;

// ln(1 + k/256) + ln(1 + t) for m = (1 + k/256)(1 + t), with e ln2 added.
inline double LogFromKnot(const PowTables& tables, double m, int knot, double exponent) {
  // The knot is the nearest multiple of 1/256, so |t| is at most about 1/512 and two correction
  // terms are enough. The grouping of the sum matters: for x just below 1 the exponent is -1 and
  // the knot 256, so -ln 2 and +ln 2 cancel exactly before the tiny t joins them.
  const double t = (m - (1.0 + knot / 256.0)) * tables.inverseKnot[knot];
  return t + t * t * (kLogCoefficient2 + kLogCoefficient3 * t) +
         (exponent * kLn2 + tables.logOfKnot[knot]);
}

// The scalar routine for one element whose group left the fast lanes: double precision through,
// rounded once to float.
template <void (*RaiseFpException)(std::int32_t)>
float VecPowElement(float x, float y, KernelStatus& status) {
  // Special operands must be settled first, as the bit arithmetic below assumes an ordinary base.
  // A domain warning is written to status and is not cleared by later elements.
  const PowSpecialOutcome special = VecPowSpecial(x, y, PowNanResult::kOperand);
  if (special.handled) {
    if (special.domain) {
      status = kWarnPowDomain;
      RaiseFpException(kFpInvalid);
    }
    return special.value;
  }
  const PowTables& tables = GetPowTables();
  // The magnitude is computed from |x|, so the sign is restored at the end: (-2)^3 becomes -(2^3).
  const double sign = (std::signbit(x) && ClassifyExponent(y) == ExponentClass::kOdd) ? -1.0 : 1.0;
  double base = std::fabs(static_cast<double>(x));
  double logCorrection = 0.0;
  // Scaling by e^23 adds 23 to the logarithm, and logCorrection removes it before the
  // multiplication by y.
  if (base < 0x1p-126) {
    base *= kSubnormalScale;
    logCorrection = -23.0;
  }
  const std::uint64_t baseBits = DoubleBits(base);
  const auto highWord = static_cast<std::uint32_t>(baseBits >> 32);
  // Keeps nine fraction bits, adds half a knot step and drops the lowest bit, which rounds to the
  // nearest of knots 0 to 256. For m = 1.5 the field 0x800 gives 128; for m = 1.999 the field
  // 0xFF8 carries to 0x1000 and gives 256, which is why the second mask is one bit wider.
  const int knot = static_cast<int>((((highWord >> 8) & 0xFF8u) + 8u) & 0x1FF0u) >> 4;
  const double exponent = static_cast<double>(static_cast<int>((highWord >> 20) & 0x7FFu) - 1023);
  const double m = DoubleFromBits((baseBits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  const double v =
      static_cast<double>(y) * (LogFromKnot(tables, m, knot, exponent) + logCorrection);
  // Beyond about 708.4 the exponent field assembled for g could leave the range of normal doubles.
  // The large constant is a finite double far above the float range, so narrowing it yields
  // infinity, and a zero times sign keeps the sign of an odd power.
  if (static_cast<std::uint32_t>(DoubleBits(std::fabs(v)) >> 32) > kDoubleOverflowHighWord) {
    const double beyond = v < 0.0 ? 0.0 : DoubleFromBits(0x7F8000007F800000ull);
    return static_cast<float>(beyond * sign);
  }
  const double shifted = v * kSteps128PerLn2 + kRoundingShifter;
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(DoubleBits(shifted)));
  const double f = v - (shifted - kRoundingShifter) * kLn2Per128Steps;
  // Splits n into a power of two, n >> 7, and a table index, n & 127. For 2^3, v is 3 ln 2 and n
  // is 384, giving 2^3 and index 0, hence 8. A negative n works too: -1 gives exponent -1 and
  // index 127, that is 2^(-1/128).
  const double g = DoubleFromBits((static_cast<std::uint64_t>((n >> 7) + 1023) << 52) |
                                  tables.expFraction[n & 127]);
  const double power = g + g * (f + f * f * (0.5 + f * 0.16666666666666666));
  return static_cast<float>(power * sign);
}

struct PowLanes {
  __m128 result;
  int slowLanes;  // lanes that must go to the scalar routine
};

// Four fast lanes: a double logarithm from the float's bits and a single-precision exponential.
// A lane qualifies when its base is a positive normal float and |y ln x| stays below the limit.
inline PowLanes PowFourLanes(const PowTables& tables, __m128i bits, double y) {
  // The comparison is signed, so negative bases fail the lower bound along with zero and
  // subnormals; infinity and NaN fail the upper one.
  const __m128i normalPositive =
      _mm_and_si128(_mm_cmpgt_epi32(bits, Splat(0x007FFFFFu)),
                    _mm_cmplt_epi32(bits, Splat(kFloatPositiveInfinity)));
  const __m128i knots = _mm_srli_epi32(
      _mm_and_si128(
          _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(bits, 11), Splat(0xFF8u)), Splat(8u)),
          Splat(0x1FF0u)),
      4);
  const __m128i exponents = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
  const __m128 significands =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, Splat(0x7FFFFFu)), Splat(0x3F800000u)));
  // The masks confine each knot to 0..256 even for lanes that will be rejected, so the table reads
  // below stay in bounds for any input bits.
  alignas(16) std::int32_t knot[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(knot), knots);

  const __m128d yy = _mm_set1_pd(y);
  // Only the high word of |v| is compared with the limit's, so its low word may be anything.
  const __m128d limit = _mm_set1_pd(DoubleFromBits(DoubleBits(kFastLaneLimit) | 0xFFFFFFFFull));
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m128d reduced[2];
  __m128i steps[2];
  __m128 withinLimit[2];
  for (int half = 0; half < 2; ++half) {
    const int lane = 2 * half;
    const __m128 halfSignificands =
        half == 0 ? significands : _mm_movehl_ps(significands, significands);
    const __m128i halfExponents = half == 0 ? exponents : _mm_srli_si128(exponents, 8);
    const __m128d m = _mm_cvtps_pd(halfSignificands);
    const __m128d e = _mm_cvtepi32_pd(halfExponents);
    const __m128d knotValue = _mm_set_pd(1.0 + knot[lane + 1] / 256.0, 1.0 + knot[lane] / 256.0);
    const __m128d inverse =
        _mm_set_pd(tables.inverseKnot[knot[lane + 1]], tables.inverseKnot[knot[lane]]);
    const __m128d logKnot =
        _mm_set_pd(tables.logOfKnot[knot[lane + 1]], tables.logOfKnot[knot[lane]]);
    const __m128d t = _mm_mul_pd(_mm_sub_pd(m, knotValue), inverse);
    const __m128d series = _mm_mul_pd(
        _mm_mul_pd(t, t),
        _mm_add_pd(_mm_set1_pd(kLogCoefficient2), _mm_mul_pd(_mm_set1_pd(kLogCoefficient3), t)));
    const __m128d lnx =
        _mm_add_pd(_mm_add_pd(t, series), _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLn2)), logKnot));
    const __m128d v = _mm_mul_pd(yy, lnx);
    // A NaN in v compares false, so a NaN exponent, or an infinite one times a zero logarithm,
    // also marks the lane as slow.
    withinLimit[half] = _mm_castpd_ps(_mm_cmple_pd(_mm_and_pd(v, absMask), limit));
    const __m128d shifted =
        _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(kSteps128PerLn2)), _mm_set1_pd(kRoundingShifter));
    // Gathers the low words of both doubles, which hold the rounded step counts, into the lower
    // half so that the two halves can be joined into n.
    steps[half] = _mm_shuffle_epi32(_mm_castpd_si128(shifted), _MM_SHUFFLE(3, 1, 2, 0));
    reduced[half] = _mm_sub_pd(v, _mm_mul_pd(_mm_sub_pd(shifted, _mm_set1_pd(kRoundingShifter)),
                                             _mm_set1_pd(kLn2Per128Steps)));
  }
  const __m128i n = _mm_unpacklo_epi64(steps[0], steps[1]);
  const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(reduced[0]), _mm_cvtpd_ps(reduced[1]));
  const __m128 fast =
      _mm_and_ps(_mm_castsi128_ps(normalPositive),
                 _mm_shuffle_ps(withinLimit[0], withinLimit[1], _MM_SHUFFLE(2, 0, 2, 0)));

  alignas(16) std::int32_t step[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(step), n);
  const __m128 high = _mm_set_ps(tables.expHigh[step[3] & 127], tables.expHigh[step[2] & 127],
                                 tables.expHigh[step[1] & 127], tables.expHigh[step[0] & 127]);
  const __m128 low = _mm_set_ps(tables.expLow[step[3] & 127], tables.expLow[step[2] & 127],
                                tables.expLow[step[1] & 127], tables.expLow[step[0] & 127]);
  // Shifting n by 16 puts n >> 7 in the exponent field and the table index below it, where the
  // mask removes it. For n = 384 this gives 0x41000000, or 8.0; for n = -1 it gives 0.5, to go
  // with index 127.
  const __m128 scale = _mm_castsi128_ps(
      _mm_and_si128(_mm_add_epi32(_mm_slli_epi32(n, 16), Splat(0x3F800000u)), Splat(0x7F800000u)));
  // |f| is at most about ln 2 / 256, so the omitted cubic term is near 3e-9, below float
  // precision. Adding high last, in the result, keeps the rounding error of the small terms small.
  const __m128 series =
      _mm_add_ps(_mm_add_ps(low, f), _mm_mul_ps(_mm_set1_ps(0.5f), _mm_mul_ps(f, f)));
  const __m128 result = _mm_mul_ps(scale, _mm_add_ps(high, _mm_mul_ps(high, series)));
  return {result, _mm_movemask_ps(fast) ^ 0xF};
}

template <void (*RaiseFpException)(std::int32_t)>
KernelStatus VecPowScalarSimd(const float* src, float exponent, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  // Must cover the whole loop: the shifter addition in both the vector and scalar code relies on
  // rounding to nearest to keep the remainder within half a step.
  const SseRoundToNearestScope roundToNearest;
  KernelStatus status = kStatusOk;
  const PowTables& tables = GetPowTables();
  const double y = exponent;
  std::int32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const PowLanes a =
        PowFourLanes(tables, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), y);
    const PowLanes b =
        PowFourLanes(tables, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4)), y);
    // One slow lane sends all eight elements to the double-precision routine, so an ordinary
    // element's last bit can depend on its neighbours.
    if ((a.slowLanes | b.slowLanes) != 0) {
      for (int lane = 0; lane < 8; ++lane) {
        dst[i + lane] = VecPowElement<RaiseFpException>(src[i + lane], exponent, status);
      }
      continue;
    }
    _mm_storeu_ps(dst + i, a.result);
    _mm_storeu_ps(dst + i + 4, b.result);
  }
  for (; i < len; ++i) {
    // Each leftover element fills all four lanes, so it gets the same arithmetic as a full vector
    // and no read goes past the end. Just lane 0 is tested and stored.
    const PowLanes single = PowFourLanes(tables, _mm_castps_si128(_mm_set1_ps(src[i])), y);
    if ((single.slowLanes & 1) != 0) {
      dst[i] = VecPowElement<RaiseFpException>(src[i], exponent, status);
    } else {
      _mm_store_ss(dst + i, single.result);
    }
  }
  return status;
}

// ---- Arctangent ----

struct Atan2Lanes {
  __m128 result;
  int outOfRange;  // lanes with |x| or |y| not strictly between 2^-125 and 2^123
};

// Reduces the angle to the arctangent of a ratio of at most 1 in magnitude, then restores the
// quadrant. All lanes are computed, and the caller discards those flagged in outOfRange.
inline Atan2Lanes Atan2FourLanes(__m128 y, __m128 x) {
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 ax = _mm_andnot_ps(signMask, x);
  const __m128 ay = _mm_andnot_ps(signMask, y);
  const auto inRange = [](__m128 magnitude) {
    const __m128i bits = _mm_castps_si128(magnitude);
    return _mm_and_si128(_mm_cmpgt_epi32(bits, Splat(0x01000000u)),
                         _mm_cmplt_epi32(bits, Splat(0x7D000000u)));
  };
  const int outOfRange =
      _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(inRange(ax), inRange(ay)))) ^ 0xF;
  // Where |x| <= |y| the ratio is -|x|/|y| and pi/2 is added later. For y = 2, x = 1 this gives t
  // = -0.5 and pi/2 - 0.4636 = 1.107.
  const __m128 yAtLeast = _mm_cmple_ps(ax, ay);
  const __m128 numerator =
      _mm_or_ps(_mm_and_ps(yAtLeast, _mm_xor_ps(ax, signMask)), _mm_andnot_ps(yAtLeast, ay));
  const __m128 denominator = _mm_or_ps(_mm_and_ps(yAtLeast, ay), _mm_andnot_ps(yAtLeast, ax));
  // The reciprocal estimate has about 12 good bits, and the Newton step r(2 - dr) roughly doubles
  // them. The range test keeps the reciprocal a normal float.
  __m128 reciprocal = _mm_rcp_ps(denominator);
  reciprocal =
      _mm_mul_ps(reciprocal, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(denominator, reciprocal)));
  const __m128 t = _mm_mul_ps(numerator, reciprocal);
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 t4 = _mm_mul_ps(t2, t2);
  const __m128 polynomial =
      _mm_add_ps(_mm_add_ps(_mm_set1_ps(0.999775230884552f),
                            _mm_mul_ps(_mm_set1_ps(0.15457193553447723f), t4)),
                 _mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(-0.3255053460597992f),
                                           _mm_mul_ps(_mm_set1_ps(-0.0435258150100708f), t4))));
  const __m128 angle =
      _mm_add_ps(_mm_and_ps(yAtLeast, _mm_set1_ps(1.5707963705062866f)), _mm_mul_ps(t, polynomial));
  const __m128 xSign = _mm_and_ps(x, signMask);
  const __m128 xNegative = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(x), 31));
  // For negative x this forms pi - angle: y = 2, x = -1 gives 3.1416 - 1.1071 = 2.0344. The sum is
  // not negative for lanes in range, so OR-ing in the sign of y afterwards is enough to negate it.
  const __m128 quadrant =
      _mm_add_ps(_mm_or_ps(angle, xSign), _mm_and_ps(xNegative, _mm_set1_ps(3.1415927410125732f)));
  return {_mm_or_ps(quadrant, _mm_and_ps(y, signMask)), outOfRange};
}

inline KernelStatus VecAtan2Simd(const float* srcY, const float* srcX, float* dst,
                                 std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (srcY == nullptr || srcX == nullptr || dst == nullptr) return kStatusNullPointer;
  const SseRoundToNearestScope roundToNearest;
  std::int32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const Atan2Lanes a = Atan2FourLanes(_mm_loadu_ps(srcY + i), _mm_loadu_ps(srcX + i));
    const Atan2Lanes b = Atan2FourLanes(_mm_loadu_ps(srcY + i + 4), _mm_loadu_ps(srcX + i + 4));
    // As in the power kernel, one lane out of range sends all eight elements to the scalar
    // reference.
    if ((a.outOfRange | b.outOfRange) != 0) {
      for (int lane = 0; lane < 8; ++lane)
        dst[i + lane] = Atan2Reference(srcY[i + lane], srcX[i + lane]);
      continue;
    }
    _mm_storeu_ps(dst + i, a.result);
    _mm_storeu_ps(dst + i + 4, b.result);
  }
  for (; i < len; ++i) {
    const float y = srcY[i];
    const float x = srcX[i];
    const Atan2Lanes single = Atan2FourLanes(_mm_set1_ps(y), _mm_set1_ps(x));
    if ((single.outOfRange & 1) != 0) {
      dst[i] = Atan2Reference(y, x);
    } else {
      _mm_store_ss(dst + i, single.result);
    }
  }
  return kStatusOk;
}

// ---- Rounding ----

struct TruncateByConversion {
  // The argument must fit in a 32-bit integer; VecRoundSimd ensures this by zeroing lanes of 2^23
  // and above, and NaN, beforehand.
  static __m128 Truncate(__m128 magnitude) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(magnitude)); }
};

template <typename Truncation>
KernelStatus VecRoundSimd(const float* src, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  const __m128 signMask = _mm_set1_ps(-0.0f);
  std::int32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m128 value = _mm_loadu_ps(src + i);
    const __m128 magnitude = _mm_andnot_ps(signMask, value);
    // From 2^23 upwards every float is already whole, so those lanes, infinities and NaN are
    // copied through unchanged at the end.
    const __m128 small = _mm_cmplt_ps(magnitude, _mm_set1_ps(kTwoTo23));  // false for NaN
    const __m128 whole = Truncation::Truncate(_mm_and_ps(small, magnitude));
    // Comparing the exact fraction with 0.5 avoids adding 0.5 first, which would round 0.49999997
    // up to 1. For -2.5 the whole part is 2 and the fraction 0.5, giving 3 and, with the sign
    // back, -3; -0.3 becomes -0. These steps are exact, so the rounding mode does not affect them.
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(magnitude, whole), _mm_set1_ps(0.5f));
    const __m128 rounded = _mm_or_ps(_mm_add_ps(whole, _mm_and_ps(up, _mm_set1_ps(1.0f))),
                                     _mm_and_ps(value, signMask));
    _mm_storeu_ps(dst + i, _mm_or_ps(_mm_and_ps(small, rounded), _mm_andnot_ps(small, value)));
  }
  for (; i < len; ++i) dst[i] = RoundHalfAwayFromZero(src[i]);
  return kStatusOk;
}

}  // namespace

// The members of one SIMD level: its file names the level and how it truncates.
#define SIGNAL_KERNELS_MATH_MEMBERS(Level, Truncation)                                             \
  KernelStatus VecLn_##Level(const float* src, float* dst, std::int32_t len) {                     \
    return VecLnSimd(src, dst, len);                                                               \
  }                                                                                                \
  KernelStatus VecPowScalar_##Level(const float* src, float exponent, float* dst,                  \
                                    std::int32_t len) {                                            \
    return VecPowScalarSimd<RaiseFpException_##Level>(src, exponent, dst, len);                    \
  }                                                                                                \
  KernelStatus VecAtan2_##Level(const float* srcY, const float* srcX, float* dst,                  \
                                std::int32_t len) {                                                \
    return VecAtan2Simd(srcY, srcX, dst, len);                                                     \
  }                                                                                                \
  KernelStatus VecRound_##Level(const float* src, float* dst, std::int32_t len) {                  \
    return VecRoundSimd<Truncation>(src, dst, len);                                                \
  }

}  // namespace SignalKernels
