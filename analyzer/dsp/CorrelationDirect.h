#pragma once

// Direct sums of the cross-correlation: the generic level's inline sums and the four kernels
// of the vectorised levels (trailing edge, plateau of either signal, leading edge), four lags
// per step in single precision. Each level's file compiles its own copy.

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace SignalKernels {
namespace {

// Every output of the generic level: its overlap terms in increasing index order, summed wider
// than float and rounded once.
inline void DirectSumsWide(const float* s1, std::int32_t n1, const float* s2, std::int32_t n2,
                           float* dst, std::int32_t count, std::int32_t lowLag) {
  for (std::int32_t n = 0; n < count; ++n) {
    const std::int64_t lag = static_cast<std::int64_t>(lowLag) + n;
    const std::int64_t first = std::max<std::int64_t>(0, -lag);
    const std::int64_t end = std::min<std::int64_t>(n1, n2 - lag);
    double sum = 0;
    for (std::int64_t k = first; k < end; ++k) {
      sum += static_cast<double>(s1[k]) * s2[k + lag];
    }
    dst[n] = static_cast<float>(sum);
  }
}

// Sum of p[offset + k] q[k] for k < taps, wider than float (the small case of the edge kernels).
inline float WideDot(const float* p, const float* q, std::int64_t taps) {
  double sum = 0;
  for (std::int64_t k = 0; k < taps; ++k) {
    sum += static_cast<double>(p[k]) * q[k];
  }
  return static_cast<float>(sum);
}

// A single output in four float lanes: lane l takes the taps k = l mod 4, a tail pair goes to
// lanes 0 and 1, a last single tap to lane 0; (lane0 + lane2) + (lane1 + lane3).
inline float LaneDot(const float* p, const float* q, std::int64_t taps, std::int64_t step) {
  float lanes[4] = {0, 0, 0, 0};
  std::int64_t k = 0;
  for (; k + 4 <= taps; k += 4) {
    for (int l = 0; l < 4; ++l) {
      lanes[l] += p[(k + l) * step] * q[k + l];
    }
  }
  for (int l = 0; k < taps; ++k, ++l) {
    lanes[l] += p[k * step] * q[k];
  }
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

inline __m128 Reverse4(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Four consecutive outputs j0 .. j0+3 of sum over k of window(k) q[k], for the taps all four
// lanes share, in groups of four taps. window(k) loads the four lanes' samples of tap k.
template <typename Window>
inline __m128 SharedTaps(const float* q, std::int64_t taps, Window window) {
  __m128 acc = _mm_setzero_ps();
  std::int64_t k = 0;
  for (; k + 4 <= taps; k += 4) {
    const __m128 p0 = _mm_mul_ps(window(k), _mm_set1_ps(q[k]));
    const __m128 p1 = _mm_mul_ps(window(k + 1), _mm_set1_ps(q[k + 1]));
    const __m128 p2 = _mm_mul_ps(window(k + 2), _mm_set1_ps(q[k + 2]));
    const __m128 p3 = _mm_mul_ps(window(k + 3), _mm_set1_ps(q[k + 3]));
    acc = _mm_add_ps(acc, _mm_add_ps(_mm_add_ps(p0, p1), _mm_add_ps(p2, p3)));
  }
  for (; k < taps; ++k) {
    acc = _mm_add_ps(acc, _mm_mul_ps(window(k), _mm_set1_ps(q[k])));
  }
  return acc;
}

// Sum over k < m - j of p[j + k] q[k] (edge) or over k < m (plateau), for j < count, stored at
// out[j] (upward) or out[-j] (downward).
template <bool Edge, bool Downward>
inline void SlidingSums(const float* p, const float* q, std::int32_t m, float* out, std::int32_t count) {
  auto store = [&](std::int64_t j, float value) { out[Downward ? -j : j] = value; };
  for (std::int64_t j = 0; j < count; ++j) {
    store(j, 0.0f);
  }
  if (Edge && (m < 7 || count < 6)) {
    for (std::int64_t j = 0; j < count; ++j) {
      store(j, WideDot(p + j, q, m - j));
    }
    return;
  }
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const std::int64_t shared = Edge ? m - (j + 3) : m;
    __m128 sums = SharedTaps(q, shared, [&](std::int64_t k) { return _mm_loadu_ps(p + j + k); });
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sums);
    if (Edge) {  // lane l still has 3 - l taps of its own
      for (std::int64_t l = 0; l < 3; ++l) {
        for (std::int64_t k = shared; k < m - (j + l); ++k) {
          lanes[l] += p[j + l + k] * q[k];
        }
      }
    }
    if (Downward) {
      _mm_storeu_ps(out - j - 3, Reverse4(_mm_load_ps(lanes)));
    } else {
      _mm_storeu_ps(out + j, _mm_load_ps(lanes));
    }
  }
  for (; j < count; ++j) {
    store(j, LaneDot(p + j, q, Edge ? m - j : m, 1));
  }
}

// Sum over k < m of p[k - j] q[k] for j < count, stored upward: the window moves down p.
inline void PlateauFirstSums(const float* p, const float* q, std::int32_t m, float* out,
                      std::int32_t count) {
  std::memset(out, 0, static_cast<std::size_t>(count) * sizeof(float));
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    // Lanes in descending order of j: lane 0 is output j + 3.
    const __m128 sums =
        SharedTaps(q, m, [&](std::int64_t k) { return _mm_loadu_ps(p + k - j - 3); });
    _mm_storeu_ps(out + j, Reverse4(sums));
  }
  for (; j < count; ++j) {
    out[j] = LaneDot(p - j, q, m, 1);
  }
}

inline void CorrDirectTrailingEdge(const float* p, const float* q, std::int32_t m, float* out,
                            std::int32_t count) {
  SlidingSums<true, false>(p, q, m, out, count);
}
inline void CorrDirectPlateauSecond(const float* p, const float* q, std::int32_t m, float* out,
                             std::int32_t count) {
  SlidingSums<false, false>(p, q, m, out, count);
}
inline void CorrDirectLeadingEdge(const float* p, const float* q, std::int32_t m, float* out,
                           std::int32_t count) {
  SlidingSums<true, true>(p, q, m, out, count);
}
inline void CorrDirectPlateauFirst(const float* p, const float* q, std::int32_t m, float* out,
                            std::int32_t count) {
  PlateauFirstSums(p, q, m, out, count);
}

// The vectorised levels' direct path: the overlapping lags cut into leading edge, plateau and
// trailing edge, each run handed to its kernel.
inline void DirectSumsByRegion(const float* s1, std::int32_t n1, const float* s2, std::int32_t n2,
                               float* dst, std::int32_t count, std::int32_t lowLag) {
  std::int64_t lag = lowLag;
  std::int64_t left = count;
  float* out = dst;
  const std::int64_t d = n1 > n2 ? n1 - n2 : n2 - n1;
  auto advance = [&](std::int64_t done) {
    out += done;
    lag += done;
    left -= done;
  };
  auto leadingEdge = [&](std::int64_t lags) {
    const std::int64_t highest = lag + lags - 1;
    CorrDirectLeadingEdge(s1 - highest, s2, static_cast<std::int32_t>(n1 + highest),
                          out + lags - 1, static_cast<std::int32_t>(lags));
    advance(lags);
  };
  if (n1 > n2) {
    if (lag < -d) {
      leadingEdge(std::min(-lag - d, left));
    }
    if (left > 0 && lag < 0) {
      const std::int64_t lags = std::min(-lag, left);
      CorrDirectPlateauFirst(s1 - lag, s2, n2, out, static_cast<std::int32_t>(lags));
      advance(lags);
    }
  } else {
    if (lag < 0) {
      leadingEdge(std::min(-lag, left));
    }
    if (left > 0 && lag < d) {
      const std::int64_t lags = std::min(d - lag, left);
      CorrDirectPlateauSecond(s2 + lag, s1, n1, out, static_cast<std::int32_t>(lags));
      advance(lags);
    }
  }
  if (left > 0) {
    CorrDirectTrailingEdge(s2 + lag, s1, static_cast<std::int32_t>(n2 - lag), out,
                           static_cast<std::int32_t>(left));
  }
}

}  // namespace
}  // namespace SignalKernels
