#pragma once

// The power of levels 0 and 1: special values by the table, every other element as a
// double-precision power rounded once to float, from a table-driven base-2 logarithm and
// exponential in double-double arithmetic. Included by both levels' files, each of which keeps its
// own copy of the tables.

#include <array>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/DoubleDouble.h"
#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/MathSupport.h"

namespace SignalKernels {
namespace {

// log2(1/A[r]) and the like: a double-double from a long double.
inline DoubleDouble LongToDoubleDouble(long double value) {
  const auto high = static_cast<double>(value);
  return {high, static_cast<double>(value - high)};
}

// value rounded to nearest with the given number of significant bits.
inline double RoundToSignificantBits(long double value, int bits) {
  const int exponent = std::ilogb(static_cast<double>(value));
  return static_cast<double>(
      std::ldexp(std::nearbyint(std::ldexp(value, bits - 1 - exponent)), exponent - (bits - 1)));
}

// log2 e cut to a short significand; the third stage's factors are multiples of it.
constexpr double kLog2eShort = 1.442694902420044;

struct Log2Stage {
  std::array<double, 129> factor;
  std::array<DoubleDouble, 129> minusLog2;
};

struct PowDoubleTables {
  Log2Stage first;   // A[r] = 1/(1 + r/32), 15 bits; -log2 A[r], less 1 for r >= 16
  Log2Stage second;  // B[p] near 1 + p/512 or 1 - (32 - p)/1024, 15 bits
  Log2Stage third;   // C[q] = L/(1 + q/32768) or L/(1 - (128 - q)/65536), 23 bits
  std::array<DoubleDouble, 128> exp2;  // 2^(j/128)
};

inline const PowDoubleTables& GetPowDoubleTables() {
  static const PowDoubleTables tables = [] {
    PowDoubleTables t{};
    for (int r = 0; r <= 32; ++r) {
      t.first.factor[r] = RoundToSignificantBits(1.0L / (1.0L + r / 32.0L), 15);
      t.first.minusLog2[r] = LongToDoubleDouble(
          -std::log2(static_cast<long double>(t.first.factor[r])) - (r >= 16 ? 1.0L : 0.0L));
    }
    for (int p = 0; p <= 32; ++p) {
      const long double exact =
          p <= 14 ? 1.0L / (1.0L + p / 512.0L) : 1.0L / (1.0L - (32 - p) / 1024.0L);
      t.second.factor[p] = RoundToSignificantBits(exact, 15);
      t.second.minusLog2[p] =
          LongToDoubleDouble(-std::log2(static_cast<long double>(t.second.factor[p])));
    }
    for (int q = 0; q <= 128; ++q) {
      const long double exact = q <= 60 ? kLog2eShort / (1.0L + q / 32768.0L)
                                        : kLog2eShort / (1.0L - (128 - q) / 65536.0L);
      t.third.factor[q] = RoundToSignificantBits(exact, 23);
      t.third.minusLog2[q] = LongToDoubleDouble(-std::log2(
          static_cast<long double>(t.third.factor[q]) / static_cast<long double>(kLog2eShort)));
    }
    for (int j = 0; j < 128; ++j) t.exp2[j] = LongToDoubleDouble(std::exp2(j / 128.0L));
    return t;
  }();
  return tables;
}

inline DoubleDouble AddToDoubleDouble(DoubleDouble sum, double value) {
  const DoubleDouble s = TwoSum(sum.high, value);
  return {s.high, s.low + sum.low};
}

// Six fraction bits of a double's 52-bit fraction field from the given lowest position, plus one,
// halved: the index of the nearest table row.
inline int TableIndex(double value, int lowestBit, int bitCount) {
  const auto field = static_cast<int>((DoubleBits(value) >> lowestBit) & ((1u << bitCount) - 1));
  return (field + 1) >> 1;
}

// log2|x| for a positive finite non-zero x, as a double-double: three table stages bring the
// significand within 2^-15 of L, and a short series in Z = O A B C - L does the rest.
inline DoubleDouble Log2(double x) {
  const PowDoubleTables& t = GetPowDoubleTables();
  const std::uint64_t bits = DoubleBits(x);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  const double significand = DoubleFromBits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  const int r = TableIndex(significand, 46, 6);
  const double a1 = significand * t.first.factor[r];
  const int p = TableIndex(a1, 42, 6);
  const double a2 = a1 * t.second.factor[p];
  const int q = TableIndex(a2, 36, 8);
  const double factors = t.first.factor[r] * t.second.factor[p] * t.third.factor[q];  // exact
  const DoubleDouble product = TwoProduct(significand, factors);
  const DoubleDouble z = TwoSum(product.high - kLog2eShort, product.low);
  const double series =
      z.high * (9.597935033233503e-08 +
                z.high * (-0.3465736568077919 +
                          z.high * (0.16015105075870564 + z.high * -0.08325619496470027)));
  DoubleDouble sum =
      TwoSum(static_cast<double>(exponent + (r >= 16 ? 1 : 0)), t.first.minusLog2[r].high);
  sum = AddToDoubleDouble(sum, t.second.minusLog2[p].high);
  sum = AddToDoubleDouble(sum, t.third.minusLog2[q].high);
  sum = AddToDoubleDouble(sum, z.high);
  return Renormalise(sum.high, sum.low + z.low + series + t.first.minusLog2[r].low +
                                   t.second.minusLog2[p].low + t.third.minusLog2[q].low);
}

inline int BinaryExponent(double value) {
  return static_cast<int>((DoubleBits(value) >> 52) & 0x7FF) - 1023;
}

// |x|^y for a positive finite non-zero x (not 1) and a finite non-zero y, in double precision.
inline double PowPositive(double x, double y) {
  const DoubleDouble log2x = Log2(x);
  const int exponentSum = BinaryExponent(y) + BinaryExponent(log2x.high);
  if (exponentSum >= 11) {
    constexpr double kHuge = 0x1p1023;
    constexpr double kTiny = 0x1p-1022;
    const bool sameSign = (y < 0.0) == (log2x.high < 0.0);
    volatile double factor = sameSign ? kHuge : kTiny;  // overflow or underflow, as it happens
    return factor * factor;
  }
  if (exponentSum <= -62) return 1.0 + 0x1p-1022;
  const DoubleDouble leading = TwoProduct(y, log2x.high);
  const double vLow = leading.low + y * log2x.low;
  constexpr double kShifter = 52776558133248.0;  // 3 * 2^44: rounds to a multiple of 1/128
  const double shifted = leading.high + kShifter;
  const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(DoubleBits(shifted)));
  const double f = (leading.high - (shifted - kShifter)) + vLow;
  const double expm1 =
      f * (0.6931471805599453 +
           f * (0.24022650695910072 + f * (0.05550410866482158 + f * (0.009618129107628477 +
                                                                      f * 0.0013333558146428443))));
  const DoubleDouble& e = GetPowDoubleTables().exp2[n & 127];
  const double w = e.high + (e.high * expm1 + e.low);
  return std::ldexp(w, n >> 7);
}

template <void (*RaiseFpException)(std::int32_t)>
KernelStatus PowScalarDouble(const float* src, float exponent, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  const SseRoundToNearestScope roundToNearest;
  const double y = exponent;
  const bool oddExponent = ClassifyExponent(exponent) == ExponentClass::kOdd;
  KernelStatus status = kStatusOk;
  for (std::int32_t i = 0; i < len; ++i) {
    const float x = src[i];
    const PowSpecialOutcome special = VecPowSpecial(x, exponent, PowNanResult::kSumOfOperands);
    if (!special.handled) {
      const double sign = (std::signbit(x) && oddExponent) ? -1.0 : 1.0;
      dst[i] = static_cast<float>(PowPositive(std::fabs(static_cast<double>(x)), y) * sign);
      continue;
    }
    dst[i] = special.value;
    if (special.domain) {
      if (x == 0.0f) {
        // The zero base's infinity comes from a division, which raises divide-by-zero too.
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero;
        (void)quotient;
      }
      status = kWarnPowDomain;
      RaiseFpException(kFpInvalid);
    }
  }
  return status;
}

}  // namespace
}  // namespace SignalKernels
