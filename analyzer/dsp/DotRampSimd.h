#pragma once

// Dot product and ramp of the SIMD levels (levels 2 to 5 for the ramp and the paired dot
// product; the SSE level has its own dot product in its file). Internal linkage: every level
// keeps its own copy compiled for its instruction set.

#include <emmintrin.h>
#ifdef __SSE3__
#include <pmmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

inline bool IsAligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
inline bool IsAligned4(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0; }

// Lane sums combined as ((lane 0 + lane 2) + (lane 1 + lane 3)).
inline float HorizontalSum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

inline __m128 AddToLane0(__m128 acc, float value) { return _mm_add_ss(acc, _mm_set_ss(value)); }

inline __m128 LoadMisaligned(const float* p) {
#ifdef __SSE3__
  return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)));
#else
  return _mm_loadu_ps(p);
#endif
}

// Sums of even and odd positions kept apart; an odd last product joins the odd sum.
inline float PairedDot(const float* a, const float* b, std::size_t n) {
  float even = 0.0f, odd = 0.0f;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    even += a[i] * b[i];
    odd += a[i + 1] * b[i + 1];
  }
  if (i < n) odd += a[i] * b[i];
  return even + odd;
}

template <bool AlignedOther>
inline std::size_t DotRounds(const float* aligned, const float* other, std::size_t i, std::size_t n,
                             __m128 acc[4]) {
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 4; ++k) {
      const __m128 x = _mm_load_ps(aligned + i + 4 * k);
      const __m128 y =
          AlignedOther ? _mm_load_ps(other + i + 4 * k) : LoadMisaligned(other + i + 4 * k);
      acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(x, y));
    }
  }
  return i;
}

// Levels 2 to 5: up to 15 elements in pairs; longer vectors in rounds of 16 into four
// accumulators, one operand brought to a 16-byte boundary by single products first.
inline KernelStatus DotEntry(const float* first, const float* second, std::int32_t length,
                             float* result) {
  if (const KernelStatus s = CheckPointersThenLength({first, second, result}, length); s != 0) {
    return s;
  }
  const auto n = static_cast<std::size_t>(length);
  if (n <= 15) {
    *result = PairedDot(first, second, n);
    return kStatusOk;
  }
  const bool alignFirst = !IsAligned4(second) && IsAligned4(first);
  const float* chosen = alignFirst ? first : second;
  const float* other = alignFirst ? second : first;
  __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  std::size_t i = 0;
  for (; i < n && !IsAligned16(chosen + i); ++i) acc[0] = AddToLane0(acc[0], chosen[i] * other[i]);
  if (i < n) {
    i = IsAligned16(other + i) ? DotRounds<true>(chosen, other, i, n, acc)
                               : DotRounds<false>(chosen, other, i, n, acc);
  }
  for (; i + 2 <= n; i += 2) {
    acc[0] = _mm_add_ps(
        acc[0], _mm_setr_ps(chosen[i] * other[i], chosen[i + 1] * other[i + 1], 0.0f, 0.0f));
  }
  if (i < n) acc[0] = AddToLane0(acc[0], chosen[i] * other[i]);
  *result = HorizontalSum(_mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3])));
  return kStatusOk;
}

// Levels 2 to 5: four float lanes of consecutive indices, converted, times slope, plus offset;
// single elements take the same steps, so each element is the same wherever it lies.
template <std::size_t RoundElements>
inline KernelStatus RampEntry(float* dst, std::int32_t length, float offset, float slope) {
  if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != 0) return s;
  const auto n = static_cast<std::size_t>(length);
  auto single = [&](std::size_t i) {
    dst[i] = static_cast<float>(static_cast<std::int32_t>(i)) * slope + offset;
  };
  const std::size_t head =
      IsAligned4(dst) ? ((16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15) / 4 : n;
  if (!IsAligned4(dst) || n < head + RoundElements) {
    for (std::size_t i = 0; i < n; ++i) single(i);
    return kStatusOk;
  }
  std::size_t i = 0;
  for (; i < head; ++i) single(i);
  const auto first = static_cast<std::int32_t>(head);
  __m128i index = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
  const __m128i four = _mm_set1_epi32(4);
  const __m128 k = _mm_set1_ps(slope), o = _mm_set1_ps(offset);
  for (; i + RoundElements <= n; i += RoundElements) {
    for (std::size_t lane = 0; lane < RoundElements; lane += 4) {
      _mm_store_ps(dst + i + lane, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(index), k), o));
      index = _mm_add_epi32(index, four);
    }
  }
  for (; i < n; ++i) single(i);
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels
