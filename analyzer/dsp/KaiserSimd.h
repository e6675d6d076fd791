#pragma once

// The Kaiser window of levels 2 to 5: the normaliser in double precision, the window values in
// single precision four at a time (estimate-and-refine reciprocals and reciprocal square roots,
// a rational exponential), the last zero to three pairs one at a time in double precision.
// Internal linkage: one copy per level.

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/KaiserCommon.h"
#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

// The constants rounded to single precision for the per-element work.
template <std::size_t N>
constexpr std::array<float, N> RoundedToFloat(const std::array<double, N>& values) {
  std::array<float, N> rounded{};
  for (std::size_t k = 0; k < N; ++k) rounded[k] = static_cast<float>(values[k]);
  return rounded;
}
constexpr float kI0ThresholdF = static_cast<float>(kI0Threshold);
constexpr float kI0InverseThresholdF = static_cast<float>(kI0InverseThreshold);
constexpr std::array<float, 7> kI0SmallF = RoundedToFloat(kI0Small);
constexpr std::array<float, 9> kI0LargeF = RoundedToFloat(kI0Large);

template <std::size_t N>
constexpr std::array<double, N> WidenedToDouble(const std::array<float, N>& values) {
  std::array<double, N> widened{};
  for (std::size_t k = 0; k < N; ++k) widened[k] = values[k];
  return widened;
}

constexpr std::array<double, 7> kI0SmallWidened = WidenedToDouble(kI0SmallF);
constexpr std::array<double, 9> kI0LargeWidened = WidenedToDouble(kI0LargeF);

template <std::size_t N>
inline __m128 HornerLanes(const std::array<float, N>& c, __m128 x) {
  __m128 p = _mm_set1_ps(c[N - 1]);
  for (std::size_t k = N - 1; k-- > 0;) p = _mm_add_ps(_mm_mul_ps(p, x), _mm_set1_ps(c[k]));
  return p;
}

// e^x by 2^k e^r, r = x - k ln 2 (ln 2 in two parts), e^r = (P + rQ) / (P - rQ) with
// P = 12 (r^2 + 10) and Q = r^2 + 60.
inline __m128 PadeExp(__m128 x) {
  const __m128 shifter = _mm_set1_ps(12582912.0f);  // 1.5 x 2^23 rounds to an integer
  const __m128 k =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269502f)), shifter), shifter);
  const __m128 r = _mm_add_ps(_mm_sub_ps(x, _mm_mul_ps(k, _mm_set1_ps(0.693359375f))),
                              _mm_mul_ps(k, _mm_set1_ps(0.000212194442f)));
  const __m128 r2 = _mm_mul_ps(r, r);
  const __m128 p = _mm_mul_ps(_mm_set1_ps(12.0f), _mm_add_ps(r2, _mm_set1_ps(10.0f)));
  const __m128 rq = _mm_mul_ps(r, _mm_add_ps(r2, _mm_set1_ps(60.0f)));
  const __m128 denominator = _mm_sub_ps(p, rq);
  __m128 reciprocal = _mm_rcp_ps(denominator);
  reciprocal =
      _mm_mul_ps(reciprocal, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(denominator, reciprocal)));
  const __m128i exponent = _mm_add_epi32(_mm_cvttps_epi32(k), _mm_set1_epi32(127));
  const __m128 powerOfTwo = _mm_castsi128_ps(_mm_slli_epi32(exponent, 23));
  return _mm_mul_ps(_mm_mul_ps(_mm_add_ps(p, rq), reciprocal), powerOfTwo);
}

// I0 of four lanes: the small-argument polynomial for all, the large-argument value only when
// some lane needs it (x >= 3.75 or NaN).
inline __m128 BesselI0Lanes(__m128 x) {
  const __m128 t = _mm_mul_ps(x, _mm_set1_ps(kI0InverseThresholdF));
  const __m128 small = HornerLanes(kI0SmallF, _mm_mul_ps(t, t));
  const __m128 large = _mm_cmpnlt_ps(x, _mm_set1_ps(kI0ThresholdF));
  if (_mm_movemask_ps(large) == 0) return small;
  const __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
  const __m128 forEstimate = _mm_or_ps(_mm_andnot_ps(zero, x), _mm_and_ps(zero, _mm_set1_ps(1.0f)));
  __m128 reciprocal = _mm_rcp_ps(forEstimate);
  reciprocal =
      _mm_mul_ps(reciprocal, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(forEstimate, reciprocal)));
  const __m128 u = _mm_mul_ps(_mm_set1_ps(kI0ThresholdF), reciprocal);
  __m128 y = _mm_rsqrt_ps(x);
  y = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), y),
                 _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(x, _mm_mul_ps(y, y))));
  const __m128 value = _mm_mul_ps(_mm_mul_ps(HornerLanes(kI0LargeF, u), PadeExp(x)), y);
  return _mm_or_ps(_mm_and_ps(large, value), _mm_andnot_ps(large, small));
}

// One window value in double precision with the single-precision coefficients.
inline double BesselI0Tail(double x) {
  if (static_cast<float>(x) < kI0ThresholdF) {
    const double t = x * kI0InverseThresholdF;
    return Horner(kI0SmallWidened, t * t);
  }
  return Horner(kI0LargeWidened, kI0ThresholdF / x) * std::exp(x) / std::sqrt(x);
}

// A loaded NaN stays a NaN; a signalling one is made quiet, as a load through the x87 unit does.
inline float QuietIfSignalling(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
  return nan ? std::bit_cast<float>(bits | 0x00400000u) : value;
}

inline void KaiserKernel(const float* srcForward, const float* srcBackward, float* dstForward,
                         float* dstBackward, std::int32_t length, float alpha, float scale) {
  const std::int32_t half = length / 2;
  const float lastIndex = static_cast<float>(length - 1);
  const __m128 nm1 = _mm_set1_ps(lastIndex);
  const __m128 a = _mm_set1_ps(alpha), s = _mm_set1_ps(scale);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  std::int32_t i = 0;
  for (; half - i >= 4; i += 4) {
    const __m128 product = _mm_mul_ps(_mm_sub_ps(nm1, lanes), lanes);
    const __m128 x = _mm_and_ps(absMask, _mm_mul_ps(_mm_sqrt_ps(product), a));
    const __m128 w = _mm_mul_ps(BesselI0Lanes(x), s);
    _mm_storeu_ps(dstForward + i, _mm_mul_ps(_mm_loadu_ps(srcForward + i), w));
    const __m128 reversed = _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(dstBackward - i - 3, _mm_mul_ps(_mm_loadu_ps(srcBackward - i - 3), reversed));
    lanes = _mm_add_ps(lanes, _mm_set1_ps(4.0f));
  }
  for (; i < half; ++i) {
    const float fi = static_cast<float>(i);
    const float product = (lastIndex - fi) * fi;
    const double x = std::fabs(std::sqrt(double(product)) * alpha);
    const double w = BesselI0Tail(x) * scale;
    dstForward[i] = static_cast<float>(srcForward[i] * w);
    dstBackward[-i] = static_cast<float>(srcBackward[-i] * w);
  }
  if (length % 2 != 0) dstForward[half] = QuietIfSignalling(srcForward[half]);
}

template <ExpDoubleFn* ExpDouble>
inline KernelStatus SimdKaiserWindow(float* srcdst, std::int32_t length, float alpha) {
  if (const KernelStatus s = CheckKaiserArguments(srcdst, length, alpha); s != 0) return s;
  if (length == 1) return kStatusOk;
  const float product = static_cast<float>(length - 1) * alpha;  // single precision
  const double beta = std::fabs(product * 0.5);
  auto exp = [](double x) {
    double result;
    ExpDouble(&x, &result, 1);
    return result;
  };
  auto sqrt = [](double x) { return std::sqrt(x); };
  const auto scale = static_cast<float>(1.0 / BesselI0(beta, exp, sqrt));
  KaiserKernel(srcdst, srcdst + length - 1, srcdst, srcdst + length - 1, length, alpha, scale);
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels

#define SIGNAL_KERNELS_KAISER_MEMBERS(Level)                                                  \
  KernelStatus VecExpDouble_##Level(const double* src, double* dst, std::int32_t length) {    \
    return ExpDoubleEntry(src, dst, length);                                                  \
  }                                                                                           \
  KernelStatus KaiserWindowInPlace_##Level(float* srcdst, std::int32_t length, float alpha) { \
    return SimdKaiserWindow<VecExpDouble_##Level>(srcdst, length, alpha);                     \
  }
