#pragma once

// The vectorised complex FFT of the SSE levels: decimation in time over data kept in the split-4
// layout (blocks of four real parts followed by their four imaginary parts), four butterflies per
// step. Each level's file compiles its own copy with its own traits `K` (FftLevelTraits.h plus
// the level's scaling kernel). Only SSE instructions are used, so the SSE level can share it.

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "analyzer/dsp/FftLevelTraits.h"
#include "analyzer/dsp/RealFftCommon.h"

namespace SignalKernels {
namespace {

struct Split4 {
  __m128 re;
  __m128 im;
};

inline Split4 LoadUnit(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
inline void StoreUnit(float* p, Split4 v) {
  _mm_storeu_ps(p, v.re);
  _mm_storeu_ps(p + 4, v.im);
}
inline void StoreUnitInterleaved(float* p, Split4 v) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(v.re, v.im));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v.re, v.im));
}
inline void StoreUnitAs(float* p, Split4 v, bool interleave) {
  if (interleave) {
    StoreUnitInterleaved(p, v);
  } else {
    StoreUnit(p, v);
  }
}
inline Split4 Add(Split4 a, Split4 b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline Split4 Sub(Split4 a, Split4 b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }

// x w, or x conj(w) in the inverse direction.
template <bool Inverse>
inline Split4 Multiply(Split4 x, Split4 w) {
  if constexpr (Inverse) {
    return {_mm_add_ps(_mm_mul_ps(x.re, w.re), _mm_mul_ps(x.im, w.im)),
            _mm_sub_ps(_mm_mul_ps(x.im, w.re), _mm_mul_ps(x.re, w.im))};
  } else {
    return {_mm_sub_ps(_mm_mul_ps(x.re, w.re), _mm_mul_ps(x.im, w.im)),
            _mm_add_ps(_mm_mul_ps(x.re, w.im), _mm_mul_ps(x.im, w.re))};
  }
}

// b - i d (forward) for the second quarter; the inverse takes b + i d.
template <bool Inverse>
inline Split4 RotateMinusI(Split4 b, Split4 d) {
  if constexpr (Inverse) {
    return {_mm_sub_ps(b.re, d.im), _mm_add_ps(b.im, d.re)};
  } else {
    return {_mm_add_ps(b.re, d.im), _mm_sub_ps(b.im, d.re)};
  }
}
template <bool Inverse>
inline Split4 RotatePlusI(Split4 b, Split4 d) {
  return RotateMinusI<!Inverse>(b, d);
}

// Radix-4 butterflies of four positions; the quarters hold, in bit-reversed order, the
// transforms of the inputs congruent to 0, 2, 1 and 3. tw: W^k, W^2k, W^3k as 4-lane groups.
template <bool Inverse>
inline void Radix4(Split4& q0, Split4& q1, Split4& q2, Split4& q3, const float* tw) {
  const Split4 t1 = Multiply<Inverse>(q1, LoadUnit(tw + 8));
  const Split4 t2 = Multiply<Inverse>(q2, LoadUnit(tw));
  const Split4 t3 = Multiply<Inverse>(q3, LoadUnit(tw + 16));
  const Split4 p = Add(t2, t3);
  const Split4 d = Sub(t2, t3);
  const Split4 a = Add(q0, t1);
  const Split4 b = Sub(q0, t1);
  q0 = Add(a, p);
  q2 = Sub(a, p);
  q1 = RotateMinusI<Inverse>(b, d);
  q3 = RotatePlusI<Inverse>(b, d);
}

// A radix-4 pass with quarter length L over n points of split-4 data in place; the twiddle
// groups restart for every group of 4L points.
template <bool Inverse>
void Radix4Pass(float* data, std::uint64_t n, std::uint64_t quarter, const float* tw) {
  for (std::uint64_t g = 0; g < n; g += 4 * quarter) {
    float* base = data + 2 * g;
    for (std::uint64_t k = 0; k < quarter; k += 4) {
      float* p0 = base + 2 * k;
      Split4 q0 = LoadUnit(p0);
      Split4 q1 = LoadUnit(p0 + 2 * quarter);
      Split4 q2 = LoadUnit(p0 + 4 * quarter);
      Split4 q3 = LoadUnit(p0 + 6 * quarter);
      Radix4<Inverse>(q0, q1, q2, q3, tw + 6 * k);
      StoreUnit(p0, q0);
      StoreUnit(p0 + 2 * quarter, q1);
      StoreUnit(p0 + 4 * quarter, q2);
      StoreUnit(p0 + 6 * quarter, q3);
    }
  }
}

// The last radix-4 pass (n = 4L) from the work area into out; each step reads all four quarters
// before it writes the same places, so out may be the work area.
template <bool Inverse>
void LastRadix4Pass(const float* work, float* out, std::uint64_t n, const float* tw,
                    bool interleave) {
  const std::uint64_t quarter = n / 4;
  for (std::uint64_t k = 0; k < quarter; k += 4) {
    const float* p0 = work + 2 * k;
    Split4 q0 = LoadUnit(p0);
    Split4 q1 = LoadUnit(p0 + 2 * quarter);
    Split4 q2 = LoadUnit(p0 + 4 * quarter);
    Split4 q3 = LoadUnit(p0 + 6 * quarter);
    Radix4<Inverse>(q0, q1, q2, q3, tw + 6 * k);
    float* o = out + 2 * k;
    StoreUnitAs(o, q0, interleave);
    StoreUnitAs(o + 2 * quarter, q1, interleave);
    StoreUnitAs(o + 4 * quarter, q2, interleave);
    StoreUnitAs(o + 6 * quarter, q3, interleave);
  }
}

// Radix-2 butterflies with half length `half` over n points; tw holds one 4-lane group per four
// positions.
template <bool Inverse>
void Radix2Pass(const float* in, float* out, std::uint64_t n, std::uint64_t half,
                const float* tw, bool interleave) {
  for (std::uint64_t g = 0; g < n; g += 2 * half) {
    for (std::uint64_t k = 0; k < half; k += 4) {
      const float* p0 = in + 2 * (g + k);
      const Split4 x0 = LoadUnit(p0);
      const Split4 t = Multiply<Inverse>(LoadUnit(p0 + 2 * half), LoadUnit(tw + 2 * k));
      float* o = out + 2 * (g + k);
      StoreUnitAs(o, Add(x0, t), interleave);
      StoreUnitAs(o + 2 * half, Sub(x0, t), interleave);
    }
  }
}

// W_8^k, k = 0..3, with the eighth-wave value one unit above the float nearest sqrt(1/2).
inline Split4 EighthWaveTwiddles() {
  float c;
  const std::uint32_t bits = 0x3F3504F4u;
  std::memcpy(&c, &bits, sizeof(c));
  return {_mm_setr_ps(1.0f, c, 0.0f, -c), _mm_setr_ps(0.0f, -c, -1.0f, -c)};
}

// 4-point transforms into 8-point transforms, in place, with the constant W8 twiddles.
template <bool Inverse>
void EightPointPass(float* data, std::uint64_t n) {
  const Split4 w8 = EighthWaveTwiddles();
  for (std::uint64_t g = 0; g < n; g += 8) {
    float* p0 = data + 2 * g;
    const Split4 even = LoadUnit(p0);
    const Split4 odd = Multiply<Inverse>(LoadUnit(p0 + 8), w8);
    StoreUnit(p0, Add(even, odd));
    StoreUnit(p0 + 8, Sub(even, odd));
  }
}

// Four 4-point transforms of two neighbouring points each (a, b, c, d hold two complex values
// interleaved: inputs 0, 2, 1, 3 of each transform); the results of the first neighbour go to
// the split-4 unit at first, of the second to the unit at second.
template <bool Inverse>
inline void FourPointPair(__m128 a, __m128 b, __m128 c, __m128 d, float* first, float* second) {
  const __m128 negateImag = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
  const __m128 p = _mm_add_ps(a, b);
  const __m128 q = _mm_sub_ps(a, b);
  const __m128 r = _mm_add_ps(c, d);
  const __m128 u = _mm_sub_ps(c, d);
  // (u.im, -u.re): q plus it is q - i u, q minus it is q + i u.
  const __m128 turned = _mm_xor_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 0, 1)), negateImag);
  __m128 y0 = _mm_add_ps(p, r);
  __m128 y2 = _mm_sub_ps(p, r);
  __m128 y1 = Inverse ? _mm_sub_ps(q, turned) : _mm_add_ps(q, turned);
  __m128 y3 = Inverse ? _mm_add_ps(q, turned) : _mm_sub_ps(q, turned);
  _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
  _mm_storeu_ps(first, y0);
  _mm_storeu_ps(first + 4, y1);
  _mm_storeu_ps(second, y2);
  _mm_storeu_ps(second + 4, y3);
}

// First pass of the fused kernels: the reordering is folded into it. The index-form table gives
// j = rev(4s) at entry 2s; points j and j + 1 are loaded together.
template <bool Inverse>
void FirstPassBitReversed(const float* src, float* work, std::uint64_t n,
                          const std::int32_t* table) {
  const std::uint64_t eighth = n / 8;
  for (std::uint64_t s = 0; s < eighth; ++s) {
    const std::uint64_t j = s == 0 ? 0 : static_cast<std::uint32_t>(table[2 * s]);
    const float* base = src + 2 * j;
    FourPointPair<Inverse>(_mm_loadu_ps(base), _mm_loadu_ps(base + n), _mm_loadu_ps(base + n / 2),
                           _mm_loadu_ps(base + 3 * n / 2), work + 8 * s, work + 8 * (eighth + s));
  }
}

// First pass over data already in bit-reversed order: points 4s .. 4s+3 form one transform.
template <bool Inverse>
void FirstPassReordered(const float* data, float* work, std::uint64_t n) {
  for (std::uint64_t s = 0; s < n / 4; s += 2) {
    const float* p = data + 8 * s;
    const __m128 v0 = _mm_loadu_ps(p);
    const __m128 v1 = _mm_loadu_ps(p + 4);
    const __m128 v2 = _mm_loadu_ps(p + 8);
    const __m128 v3 = _mm_loadu_ps(p + 12);
    FourPointPair<Inverse>(_mm_movelh_ps(v0, v2), _mm_movehl_ps(v2, v0), _mm_movelh_ps(v1, v3),
                           _mm_movehl_ps(v3, v1), work + 8 * s, work + 8 * (s + 1));
  }
}

// Everything after the first pass: middle radix-4 passes (the early ones block by block where
// the level blocks), then the last pass into out.
template <typename K, bool Inverse>
void FinishPasses(float* work, float* out, std::uint64_t n, const float* tw, bool interleave) {
  std::uint64_t first = 4;
  if (!K::kRadix2Tail && (n & 0x5555555555555555ull) == 0) {  // odd order: 8-point stage
    EightPointPass<Inverse>(work, n);
    first = 8;
  }
  std::uint64_t quarter = first;
  const float* table = tw;
  constexpr std::uint64_t kBlock = K::kBlockPoints;
  if (kBlock != 0 && n > kBlock) {
    for (std::uint64_t base = 0; base < n; base += kBlock) {
      const float* blockTable = tw;
      for (std::uint64_t l = first; 4 * l <= kBlock && 8 * l <= n; l *= 4) {
        Radix4Pass<Inverse>(work + 2 * base, kBlock, l, blockTable);
        blockTable += 6 * l;
      }
    }
    for (; 4 * quarter <= kBlock && 8 * quarter <= n; quarter *= 4) {
      table += 6 * quarter;
    }
  }
  for (; 8 * quarter <= n; quarter *= 4) {
    Radix4Pass<Inverse>(work, n, quarter, table);
    table += 6 * quarter;
  }
  if (n == 4 * quarter) {
    LastRadix4Pass<Inverse>(work, out, n, table, interleave);
  } else {
    Radix2Pass<Inverse>(work, out, n, n / 2, table, interleave);
  }
}

inline bool IsAligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

// The 8-point transform straight from src to dst, without tables or work area.
template <bool Inverse>
void EightPointDirect(const float* src, float* dst) {
  alignas(16) float local[16];
  FourPointPair<Inverse>(_mm_loadu_ps(src), _mm_loadu_ps(src + 8), _mm_loadu_ps(src + 4),
                         _mm_loadu_ps(src + 12), local, local + 8);
  EightPointPass<Inverse>(local, 8);
  StoreUnitInterleaved(dst, LoadUnit(local));
  StoreUnitInterleaved(dst + 8, LoadUnit(local + 8));
}

// Complete complex FFT of n interleaved points, src to dst (src may be dst), unscaled.
template <typename K, bool Inverse>
void FftFused(const float* src, float* dst, std::uint64_t n, const float* twiddles,
              const std::int32_t* bitRev, float* work) {
  if (n == 8) {
    EightPointDirect<Inverse>(src, dst);
    return;
  }
  float* area = (src != dst && IsAligned16(dst)) ? dst : work;
  FirstPassBitReversed<Inverse>(src, area, n, bitRev);
  FinishPasses<K, Inverse>(area, dst, n, twiddles, true);
}

// Butterfly passes over data already in bit-reversed order, in place; interleave false leaves
// the result in split-4 layout.
template <typename K, bool Inverse>
void FftRadix(float* data, std::uint64_t n, const float* twiddles, float* work, bool interleave) {
  float* area = IsAligned16(data) ? data : work;
  FirstPassReordered<Inverse>(data, area, n);
  FinishPasses<K, Inverse>(area, data, n, twiddles, interleave);
}

// Each family's two members under the names its callers know them by.
template <typename K>
inline constexpr auto* FftFusedForward = &FftFused<K, false>;
template <typename K>
inline constexpr auto* FftFusedInverse = &FftFused<K, true>;
template <typename K>
inline constexpr auto* FftRadixForward = &FftRadix<K, false>;
template <typename K>
inline constexpr auto* FftRadixInverse = &FftRadix<K, true>;

// The 4 x 4 block reordering along the index-form table (levels SSE2 and up).
inline void BitReverseIndexBlock(const float* src, std::uint64_t from, float* dst,
                                 std::uint64_t to, std::uint64_t quarter) {
  static constexpr std::uint64_t kRev2[4] = {0, 2, 1, 3};
  PointBits block[16];
  for (std::uint64_t i = 0; i < 4; ++i) {
    for (std::uint64_t t = 0; t < 4; ++t) {
      block[4 * i + t] = LoadPoint(src, i * quarter + 4 * from + t);
    }
  }
  for (std::uint64_t i = 0; i < 4; ++i) {
    for (std::uint64_t t = 0; t < 4; ++t) {
      StorePoint(dst, kRev2[t] * quarter + 4 * to + kRev2[i], block[4 * i + t]);
    }
  }
}

inline void BitReverseEight(float* data) {
  SwapPoints(data, 1, 4);
  SwapPoints(data, 3, 6);
}

inline void BitReverseIndexInPlace(float* data, std::uint64_t n, const std::int32_t* table) {
  if (n == 8) {
    BitReverseEight(data);
    return;
  }
  const std::uint64_t quarter = n / 4;
  for (std::uint64_t k = n / 16; k-- > 0;) {
    const std::uint64_t p = static_cast<std::uint32_t>(table[k]) / 8;
    if (p < k) {
      continue;
    }
    if (p == k) {
      BitReverseIndexBlock(data, k, data, k, quarter);
      continue;
    }
    // Both blocks are read before either is written.
    PointBits saved[16];
    for (std::uint64_t i = 0; i < 4; ++i) {
      for (std::uint64_t t = 0; t < 4; ++t) {
        saved[4 * i + t] = LoadPoint(data, i * quarter + 4 * p + t);
      }
    }
    BitReverseIndexBlock(data, k, data, p, quarter);
    static constexpr std::uint64_t kRev2[4] = {0, 2, 1, 3};
    for (std::uint64_t i = 0; i < 4; ++i) {
      for (std::uint64_t t = 0; t < 4; ++t) {
        StorePoint(data, kRev2[t] * quarter + 4 * k + kRev2[i], saved[4 * i + t]);
      }
    }
  }
}

inline void BitReverseIndexCopy(const float* src, float* dst, std::uint64_t n,
                                const std::int32_t* table) {
  if (n == 8) {
    std::memcpy(dst, src, 16 * sizeof(float));
    BitReverseEight(dst);
    return;
  }
  for (std::uint64_t k = 0; k < n / 16; ++k) {
    BitReverseIndexBlock(src, k, dst, static_cast<std::uint32_t>(table[k]) / 8, n / 4);
  }
}

}  // namespace
}  // namespace SignalKernels
