#pragma once

// What every level of the Kaiser window shares: the argument checks and the double-precision
// modified Bessel function I0 (polynomial approximations of Abramowitz and Stegun 9.8.1 and
// 9.8.2), and the double exponential of levels 1 to 5. Internal linkage: one copy per level.

#include <xmmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

constexpr double kKaiserMaxWidth = 38.0;
constexpr double kI0Threshold = 3.75;
constexpr double kI0InverseThreshold = 0.26666666666666666;
// 1 + 3.5156229 t^2 + ... + 0.0045813 t^12, by Horner's rule in t^2.
constexpr std::array<double, 7> kI0Small = {1.0,       3.5156229, 3.0899424, 1.2067492,
                                            0.2659732, 0.0360768, 0.0045813};
// 0.39894228 + 0.01328592 u + ... + 0.00392377 u^8, by Horner's rule in u.
constexpr std::array<double, 9> kI0Large = {0.39894228,  0.01328592,  0.00225319,
                                            -0.00157565, 0.00916281,  -0.02057706,
                                            0.02635537,  -0.01647633, 0.00392377};

template <typename T, std::size_t N>
inline T Horner(const std::array<T, N>& c, T x) {
  T p = c[N - 1];
  for (std::size_t k = N - 1; k-- > 0;) p = p * x + c[k];
  return p;
}

// I0(x) with the exponential and square root the level uses. NaN takes the large branch.
template <typename Exp, typename Sqrt>
inline double BesselI0(double x, Exp exp, Sqrt sqrt) {
  if (x < kI0Threshold) {
    const double t = x * kI0InverseThreshold;
    return Horner(kI0Small, t * t);
  }
  return exp(x) / sqrt(x) * Horner(kI0Large, kI0Threshold / x);
}

// Null pointer, then length, then the width |alpha| (n - 1) / 2 (a NaN alpha passes).
inline KernelStatus CheckKaiserArguments(const float* srcdst, std::int32_t length, float alpha) {
  if (const KernelStatus s = CheckPointersThenLength({srcdst}, length); s != 0) return s;
  if (std::fabs(double(alpha)) * (double(length) - 1.0) * 0.5 > kKaiserMaxWidth) {
    return kStatusBadKaiserAlpha;
  }
  return kStatusOk;
}

// i (n - 1 - i) without overflow: it leaves the 32-bit range once n exceeds 92681.
inline double MirroredProduct(std::int64_t i, std::int64_t n) {
  return static_cast<double>(i * (n - 1 - i));
}

// The exponential of levels 1 to 5, after fdlibm: reduction by ln 2 in a high and a low part
// and a rational approximation of the rest, computed at 53 bits with rounding to nearest.
inline double FdlibmExp(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint32_t high = static_cast<std::uint32_t>(bits >> 32) & 0x7FFFFFFFu;
  if (high >= 0x40862E42u) {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? 0.0 : INFINITY;
  }
  constexpr double kInvLn2 = 1.44269504088896338700e+00;
  constexpr double kLn2High = 6.93147180369123816490e-01;
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  constexpr double kP[5] = {1.66666666666666019037e-01, -2.77777777770155933842e-03,
                            6.61375632143793436117e-05, -1.65339022054652515390e-06,
                            4.13813679705723846039e-08};
  const double shifter = std::copysign(4503599627370496.0, x);  // 2^52 with the sign of x
  const double k = (x * kInvLn2 + shifter) - shifter;
  const double hi = x - k * kLn2High;
  const double lo = k * kLn2Low;
  const double r = hi - lo;
  const double r2 = r * r;
  const double c = r - r2 * (kP[0] + r2 * (kP[1] + r2 * (kP[2] + r2 * (kP[3] + r2 * kP[4]))));
  const double expR = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  return std::ldexp(expR, static_cast<int>(k));
}

// Runs the exponential from the last element to the first with MXCSR rounding set to nearest,
// restoring the caller's MXCSR afterwards.
inline KernelStatus ExpDoubleEntry(const double* src, double* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  const unsigned saved = _mm_getcsr();
  const bool switchRounding = (saved & _MM_ROUND_MASK) != _MM_ROUND_NEAREST;
  if (switchRounding) _mm_setcsr(saved & ~_MM_ROUND_MASK);
  for (std::int32_t j = length - 1; j >= 0; --j) dst[j] = FdlibmExp(src[j]);
  if (switchRounding) _mm_setcsr((_mm_getcsr() & 0x3Fu) | (saved & ~0x3Fu));  // keep new flags
  return kStatusOk;
}

using ExpDoubleFn = KernelStatus(const double*, double*, std::int32_t);
using SqrtDoubleFn = KernelStatus(double*, std::int32_t);

// The window of levels 0 and 1: every value in double precision through the level's one-element
// exponential and square root, one value for each mirrored pair of elements.
inline KernelStatus ScalarKaiserWindow(float* srcdst, std::int32_t length, float alpha,
                                       ExpDoubleFn* expDouble, SqrtDoubleFn* sqrtDouble) {
  if (const KernelStatus s = CheckKaiserArguments(srcdst, length, alpha); s != 0) return s;
  if (length == 1) return kStatusOk;
  auto exp = [expDouble](double x) {
    double result;
    expDouble(&x, &result, 1);
    return result;
  };
  auto sqrt = [sqrtDouble](double x) {
    sqrtDouble(&x, 1);  // never negative here, so no warning to pass on
    return x;
  };
  const double a = alpha;
  const double beta = std::fabs((double(length) - 1.0) * a * 0.5);
  const double scale = 1.0 / BesselI0(beta, exp, sqrt);
  for (std::int32_t i = 0; i < length / 2; ++i) {
    const double x = std::fabs(a * sqrt(MirroredProduct(i, length)));
    const double w = BesselI0(x, exp, sqrt) * scale;
    srcdst[i] = static_cast<float>(srcdst[i] * w);
    srcdst[length - 1 - i] = static_cast<float>(srcdst[length - 1 - i] * w);
  }
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels
