#pragma once

// Polar to Cartesian of the SIMD levels: four elements per round in single precision, the
// phase reduced by pi split in five exact parts, one sine polynomial for both outputs. The SSE
// level converts floats to integers one lane at a time (it has no packed conversion without
// MMX); levels 2 to 5 convert whole vectors. Both conversions follow MXCSR and give the same
// integers, so levels 1 to 5 agree bit for bit.

#include <xmmintrin.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

constexpr float kPolarInvPi = 0.31830987f;
constexpr float kPolarS1 = -0.16666666f;
constexpr float kPolarS2 = 0.0083332155f;
constexpr float kPolarS3 = -0.00019820665f;
constexpr float kPolarS4 = 2.6300338e-06f;
constexpr float kPiParts[5] = {3.140625f, 0.0009675025939941406f, 1.5099067240953445e-07f,
                               5.115907697472721e-12f, 1.078060505991553e-14f};

enum class Conversion { PerLane, Packed };

// k rounded to nearest (as a float), q truncated (as a float), and k's parity as a sign mask.
template <Conversion Kind>
inline void HalfTurns(__m128 v, __m128& k, __m128& q, __m128& oddSign) {
#ifdef __SSE2__
  if constexpr (Kind == Conversion::Packed) {
    const __m128i rounded = _mm_cvtps_epi32(v);
    k = _mm_cvtepi32_ps(rounded);
    q = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    oddSign = _mm_castsi128_ps(_mm_slli_epi32(rounded, 31));
    return;
  }
#endif
  alignas(16) float lanes[4], kf[4], qf[4], sign[4];
  _mm_store_ps(lanes, v);
  for (int i = 0; i < 4; ++i) {
    const std::int32_t rounded = _mm_cvtss_si32(_mm_set_ss(lanes[i]));
    kf[i] = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), rounded));
    qf[i] = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), _mm_cvttss_si32(_mm_set_ss(lanes[i]))));
    sign[i] = std::bit_cast<float>(static_cast<std::uint32_t>(rounded) << 31);
  }
  k = _mm_load_ps(kf);
  q = _mm_load_ps(qf);
  oddSign = _mm_load_ps(sign);
}

inline __m128 SubtractPiMultiple(__m128 phase, __m128 multiple) {
  for (float part : kPiParts) phase = _mm_sub_ps(phase, _mm_mul_ps(multiple, _mm_set1_ps(part)));
  return phase;
}

inline __m128 Sine(__m128 x) {
  const __m128 x2 = _mm_mul_ps(x, x);
  __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kPolarS4), x2), _mm_set1_ps(kPolarS3));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(kPolarS2));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(kPolarS1));
  return _mm_add_ps(_mm_mul_ps(p, _mm_mul_ps(x2, x)), x);
}

template <Conversion Kind>
inline void PolarLanes(__m128 magnitude, __m128 phase, __m128& re, __m128& im) {
  const __m128 signMask = _mm_set1_ps(-0.0f);
  __m128 k, q, oddSign;
  HalfTurns<Kind>(_mm_mul_ps(phase, _mm_set1_ps(kPolarInvPi)), k, q, oddSign);
  const __m128 x = SubtractPiMultiple(phase, k);
  const __m128 j = _mm_or_ps(_mm_add_ps(_mm_andnot_ps(signMask, q), _mm_set1_ps(0.5f)),
                             _mm_and_ps(signMask, phase));
  const __m128 y = _mm_andnot_ps(signMask, SubtractPiMultiple(phase, j));
  re = _mm_mul_ps(magnitude, _mm_xor_ps(Sine(y), oddSign));
  im = _mm_mul_ps(magnitude, _mm_xor_ps(Sine(x), oddSign));
}

template <Conversion Kind, bool Aligned>
inline std::size_t PolarRounds(const float* magnitude, const float* phase, float* re, float* im,
                               std::size_t n) {
  auto load = [](const float* p) { return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); };
  auto store = [](float* p, __m128 v) {
    if constexpr (Aligned) {
      _mm_store_ps(p, v);
    } else {
      _mm_storeu_ps(p, v);
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r, m;
    PolarLanes<Kind>(load(magnitude + i), load(phase + i), r, m);
    store(re + i, r);
    store(im + i, m);
  }
  return i;
}

template <Conversion Kind>
inline KernelStatus PolarEntry(const float* magnitude, const float* phase, float* re, float* im,
                               std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({magnitude, phase, re, im}, length); s != 0) {
    return s;
  }
  const auto n = static_cast<std::size_t>(length);
  auto aligned = [](const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; };
  const std::size_t done = aligned(magnitude) && aligned(phase) && aligned(re) && aligned(im)
                               ? PolarRounds<Kind, true>(magnitude, phase, re, im, n)
                               : PolarRounds<Kind, false>(magnitude, phase, re, im, n);
  if (done < n) {
    // The last one to three elements in one vector, the missing lanes copies of the last.
    alignas(16) float m[4], p[4], r[4], s[4];
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const std::size_t from = std::min(done + lane, n - 1);
      m[lane] = magnitude[from];
      p[lane] = phase[from];
    }
    __m128 vr, vi;
    PolarLanes<Kind>(_mm_load_ps(m), _mm_load_ps(p), vr, vi);
    _mm_store_ps(r, vr);
    _mm_store_ps(s, vi);
    for (std::size_t lane = 0; done + lane < n; ++lane) {
      re[done + lane] = r[lane];
      im[done + lane] = s[lane];
    }
  }
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels
