/*
 * Computes a real transform as a complex transform of half the length plus a step that folds point
 * k together with point n - k. The macro at the end hands SimdTransforms to the forward and
 * inverse frames, which reach ComplexTransform and RealSplit through it. ComplexTransform picks by
 * order between a fused kernel, a reordering followed by radix passes, and a large plan, and sees
 * that the scale factor is not applied twice. The table layouts in the spec must match the traits
 * K, and the stages take turns with one work buffer.
 */
#pragma once

// The real transforms of the SSE levels on the vectorised complex FFT: fused kernels for the
// small orders, reordering plus radix passes one order above them, and the large-order plans.
// K is the level's traits (FftLevelTraits.h) with its scaling kernel `Scale`.

#include <xmmintrin.h>

#include <algorithm>

#include "analyzer/dsp/FftLargeScalar.h"
#include "analyzer/dsp/FftSimdPasses.h"
#include "analyzer/dsp/RealFftCommon.h"
#include "analyzer/dsp/RealFftLifecycle.h"

namespace SignalKernels {
namespace {

// Copies through the level's byte kernel, in runs its 32-bit byte count can hold.
template <typename K>
void CopyFloats(const float* src, float* dst, std::uint64_t count) {
  // 2^28 floats are 2^30 bytes, which fits the signed 32-bit count; twice as many would overflow
  // it. With count = 2^28 + 5 the loop copies 2^30 bytes and then 20.
  constexpr std::uint64_t kRun = std::uint64_t{1} << 28;  // floats per run
  for (std::uint64_t done = 0; done < count; done += kRun) {
    const std::uint64_t run = std::min(kRun, count - done);
    K::CopyBytes(src + done, dst + done, static_cast<std::int32_t>(run * sizeof(float)));
  }
}

template <typename K>
void ScaleFloats(const RealFftSpec* spec, float* data, std::uint64_t count) {
  // The cast loses nothing because callers pass at most one small transform, 2 * 2^kSmallLimit
  // floats; large vectors are scaled leaf by leaf.
  K::Scale(spec->scaleFactor, data, static_cast<std::int32_t>(count));
}

// Large orders at SSE2 and up: one reordering of the whole vector, leaves in split-4 layout,
// then per group of columns the radix-4 (and one radix-2) column passes in the work buffer.
template <typename K, bool Inverse>
class LargeColumnFft {
 public:
  LargeColumnFft(const RealFftSpec* spec, float* work)
      : spec_(spec), work_(work), scaled_(Inverse ? spec->scaleInverse : spec->scaleForward) {}

  // After the copy all work happens in dst. The reordering has to precede Split, whose passes join
  // neighbouring parts of bit-reversed data.
  void Run(const float* src, float* dst, int m) {
    const std::uint64_t n = std::uint64_t{1} << m;
    if (src != dst) {
      CopyFloats<K>(src, dst, 2 * n);
    }
    const auto* table = SpecTable<const std::int32_t>(spec_, spec_->bitRevTable);
    // The limit decides how the spec table is read: below it as plain indices, from it on as one
    // entry per tile followed by the table that reverses a single tile.
    if (m < K::kTiledLimit) {
      BitReverseIndexInPlace(dst, n, table);
    } else {
      TiledReverse(dst, n, table);
    }
    Split(dst, m, 0);
  }

 private:
  // The 64 x 64 tile at column offset `offset` (points), rows n/64 points apart.
  static void Gather(const float* data, std::uint64_t n, std::uint64_t offset, float* tile) {
    for (std::uint64_t r = 0; r < kFftTileSide; ++r) {
      std::memcpy(tile + 2 * kFftTileSide * r, data + 2 * (r * (n / kFftTileSide) + offset),
                  8 * kFftTileSide);
    }
  }
  static void Scatter(const float* tile, std::uint64_t n, std::uint64_t offset, float* data) {
    for (std::uint64_t r = 0; r < kFftTileSide; ++r) {
      std::memcpy(data + 2 * (r * (n / kFftTileSide) + offset), tile + 2 * kFftTileSide * r,
                  8 * kFftTileSide);
    }
  }

  // Bit reversal of the whole vector through two tiles in the work buffer: tile i and the tile
  // it trades places with are each reversed in 12 bits and written to the other's place.
  void TiledReverse(float* data, std::uint64_t n, const std::int32_t* table) {
    // A point index consists of 6 high bits (tile row), the middle bits (tile number) and 6 low
    // bits (tile column). Reversing the middle bits selects the partner tile; the other 12 are
    // reversed inside the tile. For n = 2^16 there are 16 tiles, and tile 1 at offset 64 trades
    // with tile 8 at offset 512.
    const std::uint64_t tiles = n / kFftTilePoints;
    const std::int32_t* tileTable = table + tiles;
    float* first = work_;
    float* second = work_ + 2 * kFftTilePoints;
    for (std::uint64_t i = 0; i < tiles; ++i) {
      const std::uint64_t own = kFftTileSide * i;
      const auto partner = static_cast<std::uint64_t>(static_cast<std::uint32_t>(table[i]));
      // The pair was exchanged when the loop met its lower offset; a second exchange would undo
      // it.
      if (own > partner) {
        continue;
      }
      Gather(data, n, own, first);
      FftBitReverseInPlace(first, kFftTilePoints, tileTable);
      if (own == partner) {
        Scatter(first, n, own, data);
        continue;
      }
      // Both tiles must be in the work buffer before either is written, since each lands where the
      // other came from.
      Gather(data, n, partner, second);
      FftBitReverseInPlace(second, kFftTilePoints, tileTable);
      Scatter(first, n, partner, data);
      Scatter(second, n, own, data);
    }
  }

  void Split(float* data, int m, int depth) {
    if (depth >= kFftPlanDepths) {
      return;  // the split tables never plan deeper than depth 1
    }
    // The 2^m points are cut into 2^s consecutive parts of 2^sub points. The parts are finished
    // first, and the column passes below join them.
    const int s = K::kFftSplitOrder[m];
    const int sub = m - s;
    const std::uint64_t columns = std::uint64_t{1} << sub;
    const std::uint64_t rows = std::uint64_t{1} << s;
    const std::uint64_t width = std::uint64_t{1} << (K::kFftGroupOrder[m] - s);
    const auto* leafTwiddles = SpecTable<const float>(spec_, spec_->radixTwiddles);
    for (std::uint64_t j = 0; j < rows; ++j) {
      float* part = data + 2 * j * columns;
      if (sub > K::kSmallLimit) {
        Split(part, sub, depth + 1);
        continue;
      }
      FftRadix<K, Inverse>(part, columns, leafTwiddles, work_, false);
      // Leaves cover the data without overlap, so each value is scaled once, and the later passes
      // are linear and carry the factor through to the result.
      if (scaled_) {
        ScaleFloats<K>(spec_, part, 2 * columns);
      }
    }
    // The pointer runs on from group to group, because each group of columns has its own factors.
    // It starts afresh in each call, so parts at the same depth share one table.
    const float* twiddles = SpecTable<const float>(spec_, spec_->depthTwiddles[depth]);
    const std::uint64_t groupPoints = rows * width;
    for (std::uint64_t first = 0; first < columns; first += width) {
      for (std::uint64_t r = 0; r < rows; ++r) {
        // Packs width neighbouring columns of all rows into one block, row r starting at point r *
        // width. width has to be a multiple of 4 so that no split-4 unit is cut.
        std::memcpy(work_ + 2 * r * width, data + 2 * (r * columns + first), 8 * width);
      }
      std::uint64_t span = width;
      // A radix-4 pass uses three complex factors per position in the span, hence 6 * span floats.
      // With s = 5 and width = 8 the spans are 8 and 32, the radix-2 pass then works at span 128,
      // and the group consumes 48 + 192 + 256 = 496 floats.
      for (int pass = 0; pass < s / 2; ++pass) {
        Radix4Pass<Inverse>(work_, groupPoints, span, twiddles);
        twiddles += 6 * span;
        span *= 4;
      }
      if (s & 1) {
        Radix2Pass<Inverse>(work_, work_, groupPoints, span, twiddles, false);
        twiddles += 2 * span;
      }
      for (std::uint64_t r = 0; r < rows; ++r) {
        float* row = data + 2 * (r * columns + first);
        const float* from = work_ + 2 * r * width;
        // Only the outermost call converts to interleaved re, im pairs; inner results stay split
        // because the enclosing call's passes read them that way.
        if (depth == 0) {
          for (std::uint64_t u = 0; u < width; u += 4) {
            StoreUnitInterleaved(row + 2 * u, LoadUnit(from + 2 * u));
          }
        } else {
          std::memcpy(row, from, 8 * width);
        }
      }
    }
  }

  const RealFftSpec* spec_;
  float* work_;
  bool scaled_;
};

// The SSE level's part in the large-order plans it shares with the generic level.
template <typename K>
struct LargeScalarPolicy : K {
  using Real = float;
  static constexpr bool kLaneGroups = true;
  template <bool Inverse>
  static void Radix(float* data, std::uint64_t n, const float* twiddles, float* work) {
    // The last argument asks for interleaved output, whereas the leaves of LargeColumnFft pass
    // false and stay in split-4 layout.
    FftRadix<K, Inverse>(data, n, twiddles, work, true);
  }
};

template <typename K, bool Inverse>
void FftLarge(const RealFftSpec* spec, const float* src, float* dst, int m, float* work) {
  if constexpr (K::kPlan == FftLevels::PlanKind::kColumnStages) {
    LargeColumnFft<K, Inverse>(spec, work).Run(src, dst, m);
  } else {
    LargeScalarFft<LargeScalarPolicy<K>, Inverse>(spec, work).Run(src, dst, m);
  }
}

template <typename K>
inline constexpr auto* FftLargeForward = &FftLarge<K, false>;
template <typename K>
inline constexpr auto* FftLargeInverse = &FftLarge<K, true>;

// The complex transform of the real transforms, routed by complex order; scales unless the
// large-order path did.
template <typename K, bool Inverse>
void ComplexTransform(const RealFftSpec* spec, const float* src, float* dst, int m, float* work) {
  const std::uint64_t n = std::uint64_t{1} << m;
  const auto* bitRev = SpecTable<const std::int32_t>(spec, spec->bitRevTable);
  const auto* twiddles = SpecTable<const float>(spec, spec->radixTwiddles);
  if (m > K::kSmallLimit) {
    (Inverse ? FftLargeInverse<K> : FftLargeForward<K>)(spec, src, dst, m, work);
    // The large plans have already scaled, so falling through to the end would apply the factor
    // twice.
    return;
  }
  if (m <= K::kFusedLimit) {
    (Inverse ? FftFusedInverse<K> : FftFusedForward<K>)(src, dst, n, twiddles, bitRev, work);
  } else {
    // The table form is fixed per level at compile time, not per m. Reading a swap list as
    // indices, or the reverse, would scramble the points.
    if constexpr (FftLevels::SmallBitReversalForm<K>(K::kSmallLimit) ==
                  FftLevels::BitReversalForm::kSwapList) {
      if (src == dst) {
        FftBitReverseInPlace(dst, n, bitRev);
      } else {
        FftBitReverseCopy(src, dst, n, bitRev);
      }
    } else {
      if (src == dst) {
        BitReverseIndexInPlace(dst, n, bitRev);
      } else {
        BitReverseIndexCopy(src, dst, n, bitRev);
      }
    }
    (Inverse ? FftRadixInverse<K> : FftRadixForward<K>)(dst, n, twiddles, work, true);
  }
  if (Inverse ? spec->scaleInverse == 1 : spec->scaleForward == 1) {
    ScaleFloats<K>(spec, dst, 2 * n);
  }
}

// Four k (4j+1 .. 4j+4) from the front and their partners n - k from the back per step. The
// table's groups hold the A values then the B values of the four k, in the level's lane order.
struct RealSplitLanes {
  __m128 kr, ki, pr, pi;
};

// Going forward, both partners are built from the same g and h. With k = (3, 1), p = (1, 1), a =
// 0.5 and b = 0.25, g is 1.5 and h is -0.5, so k becomes (2.5, -1.5) and p (1.5, -1.5).
template <bool Forward>
inline RealSplitLanes RealSplitStep(RealSplitLanes z, __m128 a, __m128 b) {
  if constexpr (Forward) {
    const __m128 dr = _mm_sub_ps(z.kr, z.pr);
    const __m128 si = _mm_add_ps(z.ki, z.pi);
    const __m128 g = _mm_add_ps(_mm_mul_ps(dr, b), _mm_mul_ps(si, a));
    const __m128 h = _mm_sub_ps(_mm_mul_ps(si, b), _mm_mul_ps(dr, a));
    return {_mm_add_ps(z.pr, g), _mm_sub_ps(h, z.pi), _mm_sub_ps(z.kr, g), _mm_sub_ps(h, z.ki)};
  } else {
    // The sums are not halved, so the result is twice the half-length spectrum. The same inputs
    // give s = 4, di = 0, hh = -0.5 and gg = 1.5, hence k = (3.5, 1.5) and p = (4.5, 1.5).
    const __m128 s = _mm_add_ps(z.kr, z.pr);
    const __m128 dr = _mm_sub_ps(z.kr, z.pr);
    const __m128 si = _mm_add_ps(z.ki, z.pi);
    const __m128 di = _mm_sub_ps(z.ki, z.pi);
    const __m128 hh = _mm_sub_ps(_mm_mul_ps(dr, b), _mm_mul_ps(si, a));
    const __m128 gg = _mm_add_ps(_mm_mul_ps(dr, a), _mm_mul_ps(si, b));
    return {_mm_add_ps(s, hh), _mm_add_ps(di, gg), _mm_sub_ps(s, hh), _mm_sub_ps(gg, di)};
  }
}

template <typename K, bool Forward>
void RealSplit(float* data, std::uint64_t n, const float* table) {
  const std::uint64_t groups = n / 8;
  // Stops one group early, because the fourth k of the last group would be n/2, where the front
  // and back loads overlap.
  for (std::uint64_t j = 0; j + 1 < groups; ++j) {
    float* front = data + 2 * (4 * j + 1);
    float* back = data + 2 * (n - 4 * j - 4);
    const __m128 f0 = _mm_loadu_ps(front);
    const __m128 f1 = _mm_loadu_ps(front + 4);
    const __m128 b0 = _mm_loadu_ps(back);      // partners of lanes 3, 2
    const __m128 b1 = _mm_loadu_ps(back + 4);  // partners of lanes 1, 0
    // Separates real from imaginary parts and reverses the back points, so that each lane of pr
    // and pi holds the partner of the same lane of kr and ki.
    RealSplitLanes z{_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)),
                     _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)),
                     _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(0, 2, 0, 2)),
                     _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3))};
    __m128 a = _mm_loadu_ps(table + 8 * j);
    __m128 b = _mm_loadu_ps(table + 8 * j + 4);
    // Such tables store the four k in the order 1, 0, 3, 2; swapping neighbours lines the factors
    // up with the points. The scalar loop does the same with lane ^ 1.
    if constexpr (K::kSwappedRealLanes) {
      a = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
      b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
    }
    z = RealSplitStep<Forward>(z, a, b);
    _mm_storeu_ps(front, _mm_unpacklo_ps(z.kr, z.ki));
    _mm_storeu_ps(front + 4, _mm_unpackhi_ps(z.kr, z.ki));
    const __m128 lo = _mm_unpacklo_ps(z.pr, z.pi);
    const __m128 hi = _mm_unpackhi_ps(z.pr, z.pi);
    // Memory ascends while the partner lanes descend, so lanes 3 and 2 are written first. Swapping
    // halves reverses the points but keeps each re before its im.
    _mm_storeu_ps(back, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(back + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  }
  // The last group stops below n/2: its k are done one at a time with the same operations.
  const std::uint64_t j = groups - 1;
  for (std::uint64_t lane = 0; 4 * j + 1 + lane < n / 2; ++lane) {
    const std::uint64_t k = 4 * j + 1 + lane;
    const std::uint64_t p = n - k;
    const std::uint64_t slot = K::kSwappedRealLanes ? (lane ^ 1) : lane;
    RealSplitLanes z{_mm_set_ss(data[2 * k]), _mm_set_ss(data[2 * k + 1]),
                     _mm_set_ss(data[2 * p]), _mm_set_ss(data[2 * p + 1])};
    z = RealSplitStep<Forward>(z, _mm_set_ss(table[8 * j + slot]),
                               _mm_set_ss(table[8 * j + 4 + slot]));
    _mm_store_ss(data + 2 * k, z.kr);
    _mm_store_ss(data + 2 * k + 1, z.ki);
    _mm_store_ss(data + 2 * p, z.pr);
    _mm_store_ss(data + 2 * p + 1, z.pi);
  }
  if constexpr (Forward) {
    // Point n/2 is its own partner, and for it the split reduces to a conjugation.
    data[n + 1] = -data[n + 1];
  } else {
    // Point n/2 is conjugated too, and doubled to match the factor two of the other points.
    data[n] = 2 * data[n];
    data[n + 1] = -2 * data[n + 1];
  }
}

// The two flags have opposite senses: a forward transform uses Complex<false> with Split<true>, an
// inverse one Complex<true> with Split<false>.
template <typename K>
struct SimdTransforms {
  template <bool Inverse>
  static void Complex(const RealFftSpec* spec, const float* src, float* dst, int m, float* work) {
    ComplexTransform<K, Inverse>(spec, src, dst, m, work);
  }
  template <bool Forward>
  static void Split(float* data, std::uint64_t n, const float* table) {
    RealSplit<K, Forward>(data, n, table);
  }
};

}  // namespace
}  // namespace SignalKernels

// The entries of one vectorised level L with traits K.
#define SIGNALKERNELS_DEFINE_SIMD_FFT_LEVEL(L, K)                                                  \
  KernelStatus RealFftForward_##L(const float* src, float* dst, const RealFftSpec* spec,          \
                                  std::uint8_t* workBuffer) {                                     \
    return RealFftForwardFrame<SimdTransforms<K>>(src, dst, spec, workBuffer);                                     \
  }                                                                                               \
  KernelStatus RealFftInverse_##L(const float* src, float* dst, const RealFftSpec* spec,          \
                                  std::uint8_t* workBuffer) {                                     \
    return RealFftInverseFrame<SimdTransforms<K>>(src, dst, spec, workBuffer);                                     \
  }                                                                                               \
  KernelStatus RealFftCreate_##L(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,    \
                                 std::int32_t hint) {                                             \
    return FftCreate<K>(outSpec, order, flag, hint);                                              \
  }                                                                                               \
  KernelStatus RealFftGetSize_##L(std::int32_t order, std::int32_t flag, std::int32_t,            \
                                  std::int32_t* specBytes, std::int32_t* initBytes,               \
                                  std::int32_t* workBytes) {                                      \
    return FftGetSize<K>(order, flag, specBytes, initBytes, workBytes);                           \
  }                                                                                               \
  KernelStatus RealFftGetSizeWide_##L(std::int32_t order, std::int32_t flag,                      \
                                      RealFftSizes* sizes) {                                      \
    return FftGetSizeWide<K>(order, flag, sizes);                                                 \
  }                                                                                               \
  KernelStatus RealFftInit_##L(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,      \
                               std::int32_t hint, std::uint8_t* specMem, std::uint8_t* initBuf) { \
    return FftInit<K>(outSpec, order, flag, hint, specMem, initBuf);                              \
  }                                                                                               \
  KernelStatus RealFftGetBufferSize_##L(const RealFftSpec* spec, std::int32_t* bytes) {           \
    return FftGetBufferSize(spec, bytes);                                                         \
  }                                                                                               \
  KernelStatus FftZeroInit_##L(void* dst, std::int32_t bytes) { return FftZeroInit<K>(dst, bytes); }
