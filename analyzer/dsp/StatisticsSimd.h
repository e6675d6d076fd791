/*
 * Each entry template checks its arguments, handles elements one by one until the pointer reaches
 * a 16-byte boundary where its method needs one, runs the packed loop and finishes the tail with
 * scalar steps. The StatisticsLevel given as a template argument selects prefetching and the index
 * search, while the arithmetic is shared. The macros at the end turn the entries into the named
 * functions of a level. Results for NaN, ties and signed zeros depend on operand order and on the
 * order in which partial results are joined, so both are part of the behaviour.
 */
#pragma once

// Mean, standard deviation, extrema and peak hold of the SIMD levels. Each level's file includes
// this header with its own StatisticsLevel; everything has internal linkage, so every level keeps
// its own copy compiled for its instruction set. Lane search of VecMaxIndex needs SSE2.

#include <xmmintrin.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/MomentSums.h"

namespace SignalKernels {
namespace {

// Instances are passed as template arguments by reference, so each field is a compile-time
// constant and if constexpr can drop the branches a level does not use.
struct StatisticsLevel {
  bool blockSumPrefetch;         // aligned block sum of VecMean prefetches 128 and 160 bytes on
  std::size_t extremaPrefetch;   // VecMin/VecMax: bytes ahead per run of 16 (0: none)
  bool extremaSecondPrefetch;    // VecMin/VecMax: also 160 bytes ahead
  std::size_t laneSearchRound;   // VecMaxIndex up to 33 elements: 0 = scalar, else 4 or 8
  std::size_t peakHoldPrefetch;  // VecMaxEveryInPlace: bytes ahead (0: none)
};

// What the levels do differently, in one place.
constexpr StatisticsLevel kStatisticsSse{.blockSumPrefetch = true,
                                         .extremaPrefetch = 128,
                                         .extremaSecondPrefetch = true,
                                         .laneSearchRound = 0,
                                         .peakHoldPrefetch = 0};
constexpr StatisticsLevel kStatisticsSse2{.blockSumPrefetch = false,
                                          .extremaPrefetch = 0,
                                          .extremaSecondPrefetch = false,
                                          .laneSearchRound = 4,
                                          .peakHoldPrefetch = 0};
constexpr StatisticsLevel kStatisticsSse3{.blockSumPrefetch = true,
                                          .extremaPrefetch = 128,
                                          .extremaSecondPrefetch = false,
                                          .laneSearchRound = 8,
                                          .peakHoldPrefetch = 256};
// Equals the Sse3 values except that peak hold does not prefetch.
constexpr StatisticsLevel kStatisticsFromSsse3{.blockSumPrefetch = true,
                                               .extremaPrefetch = 128,
                                               .extremaSecondPrefetch = false,
                                               .laneSearchRound = 8,
                                               .peakHoldPrefetch = 0};

// boundary must be a power of two for the mask to work: address 0x1008 leaves 8 under the mask 15,
// so it is no multiple of 16.
inline bool Multiple(const void* p, std::uintptr_t boundary) {
  return (reinterpret_cast<std::uintptr_t>(p) & (boundary - 1)) == 0;
}

// A prefetch is a hint that does not fault, so the address may lie past the end of the array.
inline void PrefetchT0(const float* p, std::size_t bytesAhead) {
  _mm_prefetch(reinterpret_cast<const char*>(p) + bytesAhead, _MM_HINT_T0);
}

// ---- VecMean ----

constexpr std::size_t kMeanBlock = 32768;

// Sixteen single-precision partial sums; gives (lane 0 + lane 2, lane 1 + lane 3).
template <bool Aligned, bool Prefetch>
inline void BlockSum(const float* x, std::size_t n, float& a, float& b) {
  auto load = [](const float* p) { return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); };
  __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if constexpr (Prefetch) {
      PrefetchT0(x + i, 128);
      PrefetchT0(x + i, 160);
    }
    s0 = _mm_add_ps(s0, load(x + i));
    s1 = _mm_add_ps(s1, load(x + i + 4));
    s2 = _mm_add_ps(s2, load(x + i + 8));
    s3 = _mm_add_ps(s3, load(x + i + 12));
  }
  // Single-precision addition is not associative, so another joining order could change the last
  // bits of the sum.
  s0 = _mm_add_ps(s0, s2);
  s1 = _mm_add_ps(s1, s3);
  s0 = _mm_add_ps(s0, s1);
  for (; i + 4 <= n; i += 4) s0 = _mm_add_ps(s0, load(x + i));
  // Leftovers go into the low lanes. For n = 23 the main loop takes 16 elements, the four-wide
  // loop 4, this step adds two to lanes 0 and 1, and the last one goes to lane 0.
  if (i + 2 <= n) {
    s0 = _mm_add_ps(s0, _mm_setr_ps(x[i], x[i + 1], 0.0f, 0.0f));
    i += 2;
  }
  if (i < n) s0 = _mm_add_ss(s0, _mm_set_ss(x[i]));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, s0);
  a = lanes[0] + lanes[2];
  b = lanes[1] + lanes[3];
}

// Sums in single precision within a block and in double across blocks. A full block of 32768 puts
// just 2048 values into each of the sixteen partial sums, which limits the rounding error they
// build up.
template <const StatisticsLevel& Level>
inline double BlockedSum(const float* x, std::size_t n) {
  double total = 0.0;
  std::size_t i = 0;
  // Elements before the boundary go straight into the double total; at an address ending in 8 that
  // is two of them. A pointer that is no multiple of 4 never meets the boundary, so this loop then
  // sums the whole array.
  for (; i < n && !Multiple(x + i, 16); ++i) total += x[i];
  if (i == n) return total;
  const bool aligned = Multiple(x + i, 16);
  while (true) {
    const std::size_t count = std::min(kMeanBlock, n - i);
    float a, b;
    if (aligned) {
      BlockSum<true, Level.blockSumPrefetch>(x + i, count, a, b);
    } else {
      BlockSum<false, false>(x + i, count, a, b);
    }
    total += a;
    total += b;
    i += count;
    // A short block marks the end. If the remaining length is an exact multiple of 32768, one more
    // block of 0 elements runs, adds zero and returns here.
    if (count < kMeanBlock) return total;
  }
}

// Eight double partial sums, combined pairwise.
inline double EightWaySum(const float* x, std::size_t n) {
  double p[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 8; ++k) p[k] += x[i + k];
  }
  // The remainder all goes to the first partial sum: for n = 19 the loop above covers 16 elements
  // and p[0] takes the last three.
  for (; i < n; ++i) p[0] += x[i];
  return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

template <const StatisticsLevel& Level>
inline KernelStatus MeanEntry(const float* src, std::int32_t length, float* mean,
                              std::int32_t hint) {
  if (const KernelStatus s = CheckPointersThenLength({src, mean}, length); s != 0) return s;
  const auto n = static_cast<std::size_t>(length);
  // Only hint 1 selects the faster single-precision blocks; every other value sums in double
  // throughout.
  const double sum = hint == 1 ? BlockedSum<Level>(src, n) : EightWaySum(src, n);
  *mean = static_cast<float>(sum / length);
  return kStatusOk;
}

// ---- VecMeanStdDev, levels 2 to 5: every square added on its own ----

inline KernelStatus MeanStdDevEntry(const float* src, std::int32_t length, float* mean,
                                    float* stdDev) {
  if (const KernelStatus s = CheckPointersThenLength({src, mean, stdDev}, length, 2); s != 0) {
    return s;
  }
  const Moments m = OnePassMoments<false>(src, length);
  const double n = length;
  // Sample variance from the two sums, with n in double so that the products cannot overflow an
  // integer. For 1, 2, 3, 4 the sums are 10 and 30, giving (120 - 100) / 12 = 1.667. It needs at
  // least two elements, since n * (n - 1) is 0 for one.
  const double variance = (n * m.squares - m.sum * m.sum) / (n * (n - 1.0));
  // A negative rounding residue (or -0, or a NaN with its sign set) gives 0; a positive NaN
  // stays NaN.
  *stdDev = std::signbit(variance) ? 0.0f : static_cast<float>(std::sqrt(variance));
  *mean = static_cast<float>(m.sum / n);
  return kStatusOk;
}

// ---- VecMin, VecMax ----

struct MinRule {
  // acc has to stay the first operand. The instruction returns its second operand if either is
  // NaN, so a NaN in acc is replaced by the next element, while a NaN element replaces acc.
  static __m128 Packed(__m128 acc, __m128 x) { return _mm_min_ps(acc, x); }
  // Changes lane 0 only; lanes 1 to 3 are carried over from acc.
  static __m128 Lane0(__m128 acc, __m128 x) { return _mm_min_ss(acc, x); }
};
struct MaxRule {
  static __m128 Packed(__m128 acc, __m128 x) { return _mm_max_ps(acc, x); }
  static __m128 Lane0(__m128 acc, __m128 x) { return _mm_max_ss(acc, x); }
};

// The packed rule acc = (acc < x) ? acc : x (or >): an equal element or a NaN on either side
// puts the element into the lane.
template <typename Rule, const StatisticsLevel& Level>
inline KernelStatus ExtremumEntry(const float* src, std::int32_t length, float* result) {
  if (const KernelStatus s = CheckPointersThenLength({src, result}, length); s != 0) return s;
  const auto n = static_cast<std::size_t>(length);
  // Seeding all lanes with src[0] means that a lane which receives no further element still holds
  // a real value of the array.
  __m128 acc = _mm_set1_ps(src[0]);
  std::size_t i = 0;
  auto store = [&] { *result = _mm_cvtss_f32(acc); };
  // Folds lanes 2 and 3 onto 0 and 1, then lane 1 onto lane 0. This has to precede the scalar
  // tail, which works in lane 0 alone. The index i is shared by reference, so the tail starts
  // where the packed loops stopped.
  auto finish = [&](bool horizontal) {
    if (horizontal) {
      acc = Rule::Packed(acc, _mm_movehl_ps(acc, acc));
      acc = Rule::Lane0(acc, _mm_shuffle_ps(acc, acc, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    for (; i < n; ++i) acc = Rule::Lane0(acc, _mm_set_ss(src[i]));
    store();
    return kStatusOk;
  };
  // Whole-float steps from such an address never reach a 16-byte boundary, so the aligned loads
  // further down cannot be used.
  if (!Multiple(src, 4)) {
    for (; i + 4 <= n; i += 4) acc = Rule::Packed(acc, _mm_loadu_ps(src + i));
    return finish(true);
  }
  // Example for src at 0x1004 and n = 30: three single elements reach 0x1010, one register reaches
  // 0x1020, a run of 16 and a register of 4 follow, and finish takes the last 3.
  for (; i < n && !Multiple(src + i, 16); ++i) acc = Rule::Lane0(acc, _mm_set_ss(src[i]));
  if (i == n) {
    store();
    return kStatusOk;
  }
  if (!Multiple(src + i, 32)) {
    // Lanes 1 to 3 still hold only src[0], which lane 0 has already seen, so no horizontal step is
    // needed.
    if (n - i < 4) return finish(false);
    acc = Rule::Packed(acc, _mm_load_ps(src + i));
    i += 4;
  }
  // All four accumulators start from the current state, so joining them changes nothing when no
  // run of 16 fits.
  __m128 acc1 = acc, acc2 = acc, acc3 = acc;
  for (; i + 16 <= n; i += 16) {
    if constexpr (Level.extremaPrefetch != 0) PrefetchT0(src + i, Level.extremaPrefetch);
    if constexpr (Level.extremaSecondPrefetch) PrefetchT0(src + i, 160);
    acc = Rule::Packed(acc, _mm_load_ps(src + i));
    acc1 = Rule::Packed(acc1, _mm_load_ps(src + i + 4));
    acc2 = Rule::Packed(acc2, _mm_load_ps(src + i + 8));
    acc3 = Rule::Packed(acc3, _mm_load_ps(src + i + 12));
  }
  // The joining order shows in the result when NaNs or zeros of both signs are present, because
  // the rule then returns its second operand.
  acc = Rule::Packed(acc, acc2);
  acc1 = Rule::Packed(acc1, acc3);
  acc = Rule::Packed(acc, acc1);
  for (; i + 4 <= n; i += 4) acc = Rule::Packed(acc, _mm_load_ps(src + i));
  return finish(true);
}

// ---- VecMaxIndex ----

constexpr std::size_t kChunkElements = 2048;
// With 34 or more elements, at most index 4 is reached by the head, so at least 24 elements remain
// for chunks and ChunkMax gets the 8 it reads unconditionally.
constexpr std::size_t kChunkedFrom = 34;

struct RunningMax {
  float value;
  std::size_t index;
  void Scalar(const float* src, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // The strict comparison keeps the first of equal elements. It is false for NaN, so a NaN
      // element is skipped and a NaN starting value stays.
      if (src[i] > value) {
        value = src[i];
        index = i;
      }
    }
  }
};

// The largest element of a chunk of 8k elements, by the packed maximum rule.
inline float ChunkMax(const float* c, std::size_t n) {
  // Requires c on a 16-byte boundary and n a nonzero multiple of 8, as these loads and the loop
  // have no tail handling.
  __m128 acc0 = _mm_load_ps(c), acc1 = _mm_load_ps(c + 4);
  for (std::size_t i = 8; i < n; i += 8) {
    acc0 = _mm_max_ps(acc0, _mm_load_ps(c + i));
    acc1 = _mm_max_ps(acc1, _mm_load_ps(c + i + 4));
  }
  __m128 acc = _mm_max_ps(acc0, acc1);
  acc = _mm_max_ps(acc, _mm_movehl_ps(acc, acc));
  acc = _mm_max_ss(acc, _mm_shuffle_ps(acc, acc, _MM_SHUFFLE(1, 1, 1, 1)));
  return _mm_cvtss_f32(acc);
}

// Chunks of 2048 after a scalar head up to the 16-byte boundary; a chunk is searched for the
// position of its maximum only when it raises the running maximum.
inline void ChunkedMaxIndex(const float* src, std::size_t n, RunningMax& best) {
  // Starts at 1 because the caller has put element 0 into best.
  std::size_t i = 1;
  for (; i < n && !Multiple(src + i, 16); ++i) best.Scalar(src, i, i + 1);
  if (i == n) return;
  // Keeps every chunk a multiple of 8. With i = 1 and n = 100, kept is 3 and chunked is 97, so
  // elements 97 to 99 are left to the scalar pass.
  const std::size_t kept = (n - i) % 8;
  const std::size_t chunked = n - kept;
  while (i < chunked) {
    const std::size_t count = std::min(kChunkElements, chunked - i);
    const float chunkMax = ChunkMax(src + i, count);
    if (chunkMax > best.value) {
      best.value = chunkMax;
      // The packed maximum returns one of its operands, so its bit pattern occurs in the chunk and
      // ends the search, which has no bound of its own. Comparing bits also tells -0 from +0. A
      // NaN chunkMax fails the test above and never gets here.
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(chunkMax);
      std::size_t k = 0;
      while (std::bit_cast<std::uint32_t>(src[i + k]) != bits) ++k;
      best.index = i + k;
    }
    i += count;
  }
  best.Scalar(src, chunked, n);
}

#ifdef __SSE2__
// Up to 33 elements: four lanes keep a maximum and its index; ties go to the lowest index.
template <std::size_t Round>
inline void LaneSearchMaxIndex(const float* src, std::size_t n, RunningMax& best) {
  // Counts the single steps from src + 1 to the boundary: if src itself is aligned, src + 1 ends
  // in 4 and p is (16 - 4) / 4 = 3.
  const std::size_t p =
      Multiple(src + 1, 4) ? ((16 - (reinterpret_cast<std::uintptr_t>(src + 1) & 15)) & 15) / 4 : 0;
  if (!Multiple(src + 1, 4) || n - 1 < p + Round) {
    best.Scalar(src, 1, n);
    return;
  }
  best.Scalar(src, 1, 1 + p);
  // Each lane begins with the best so far and its index, so a lane that finds nothing larger still
  // reports a valid pair.
  __m128 laneMax = _mm_set1_ps(best.value);
  __m128i laneIndex = _mm_set1_epi32(static_cast<std::int32_t>(best.index));
  std::size_t i = 1 + p;
  __m128i index =
      _mm_setr_epi32(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1),
                     static_cast<std::int32_t>(i + 2), static_cast<std::int32_t>(i + 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; i + Round <= n; i += Round) {
    for (std::size_t k = 0; k < Round; k += 4) {
      const __m128 x = _mm_load_ps(src + i + k);
      const __m128 greater = _mm_cmpgt_ps(x, laneMax);
      // SSE2 has no blend instruction, so masks choose between new and old. The same mask drives
      // value and index, which keeps them paired.
      laneMax = _mm_or_ps(_mm_and_ps(greater, x), _mm_andnot_ps(greater, laneMax));
      const __m128i take = _mm_castps_si128(greater);
      laneIndex = _mm_or_si128(_mm_and_si128(take, index), _mm_andnot_si128(take, laneIndex));
      index = _mm_add_epi32(index, four);
    }
  }
  alignas(16) float values[4];
  alignas(16) std::int32_t indices[4];
  _mm_store_ps(values, laneMax);
  _mm_store_si128(reinterpret_cast<__m128i*>(indices), laneIndex);
  float m = values[0];
  for (int lane = 1; lane < 4; ++lane) {
    if (values[lane] > m) m = values[lane];
  }
  std::int32_t at = INT32_MAX;
  for (int lane = 0; lane < 4; ++lane) {
    // The bit comparison covers a NaN in src[0]: no element compares greater, every lane keeps
    // that NaN with index 0, and == alone would match none of them.
    const bool same = values[lane] == m ||
                      std::bit_cast<std::uint32_t>(values[lane]) == std::bit_cast<std::uint32_t>(m);
    // If 5 is the maximum at indices 6 and 9, two lanes report it and the lower index 6 is kept.
    if (same && indices[lane] < at) at = indices[lane];
  }
  best.value = m;
  best.index = static_cast<std::size_t>(at);
  best.Scalar(src, i, n);
}
#endif

template <const StatisticsLevel& Level, typename MaxFn>
inline KernelStatus MaxIndexEntry(const float* src, std::int32_t length, float* max,
                                  std::int32_t* index, MaxFn levelMax) {
  if (const KernelStatus s = CheckPointersThenLength({src, max}, length); s != 0) return s;
  // index is optional, so the check above leaves it out. The plain maximum treats NaN differently:
  // for NaN, 1 it gives 1, whereas the index search keeps the NaN of element 0.
  if (index == nullptr) return levelMax(src, length, max);
  const auto n = static_cast<std::size_t>(length);
  RunningMax best{src[0], 0};
  if (n >= kChunkedFrom) {
    ChunkedMaxIndex(src, n, best);
  } else if constexpr (Level.laneSearchRound != 0) {
#ifdef __SSE2__
    // A level with a nonzero laneSearchRound must be compiled with SSE2; without it this branch is
    // empty and only src[0] would be reported.
    LaneSearchMaxIndex<Level.laneSearchRound>(src, n, best);
#endif
  } else {
    best.Scalar(src, 1, n);
  }
  *max = best.value;
  *index = static_cast<std::int32_t>(best.index);
  return kStatusOk;
}

// ---- VecMaxEveryInPlace, levels 2 to 5 ----

// max(source, destination) by the packed rule: (s > d) ? s : d, bit-identical to the scalar rule.
template <bool AlignedSource, const StatisticsLevel& Level>
inline std::size_t PeakHoldRuns(const float* s, float* d, std::size_t i, std::size_t n) {
  // Requires d + i on a 16-byte boundary. After the runs of 32, each smaller size fits at most
  // once: 61 elements split into 32, 16, 8 and 4, and the one left over is for the caller.
  auto run = [&](std::size_t count) {
    for (; i + count <= n; i += count) {
      if constexpr (Level.peakHoldPrefetch != 0) PrefetchT0(s + i, Level.peakHoldPrefetch);
      for (std::size_t k = 0; k < count; k += 4) {
        const __m128 x = AlignedSource ? _mm_load_ps(s + i + k) : _mm_loadu_ps(s + i + k);
        // The destination is the second operand, so it is kept on a tie or when either side is
        // NaN, just as in the scalar test src > srcdst.
        _mm_store_ps(d + i + k, _mm_max_ps(x, _mm_load_ps(d + i + k)));
      }
    }
  };
  run(32);
  run(16);
  run(8);
  run(4);
  return i;
}

template <const StatisticsLevel& Level>
inline KernelStatus PeakHoldEntry(const float* src, float* srcdst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, srcdst}, length); s != 0) return s;
  const auto n = static_cast<std::size_t>(length);
  auto single = [&](std::size_t i) {
    if (src[i] > srcdst[i]) srcdst[i] = src[i];
  };
  std::size_t i = 0;
  if (Multiple(srcdst, 4)) {
    // The head aligns the destination, which is both loaded and stored; the source is tested only
    // afterwards. With srcdst ending in 8 the head is 2, and a src ending in 0 then needs
    // unaligned loads.
    const std::size_t head = ((16 - (reinterpret_cast<std::uintptr_t>(srcdst) & 15)) & 15) / 4;
    if (head <= n) {
      for (; i < head; ++i) single(i);
      i = Multiple(src + i, 16) ? PeakHoldRuns<true, Level>(src, srcdst, i, n)
                                : PeakHoldRuns<false, Level>(src, srcdst, i, n);
    }
  }
  // Takes the last elements after the runs, or the whole array if srcdst is not float-aligned or
  // ends before the boundary.
  for (; i < n; ++i) single(i);
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels

// The members of one level; VecMeanStdDev and VecMaxEveryInPlace of the SSE level are the
// generic level's.
#define SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Level, Traits)                            \
  KernelStatus VecMean_##Level(const float* src, std::int32_t length, float* mean,    \
                               std::int32_t hint) {                                   \
    return MeanEntry<Traits>(src, length, mean, hint);                                \
  }                                                                                   \
  KernelStatus VecMin_##Level(const float* src, std::int32_t length, float* min) {    \
    return ExtremumEntry<MinRule, Traits>(src, length, min);                          \
  }                                                                                   \
  KernelStatus VecMax_##Level(const float* src, std::int32_t length, float* max) {    \
    return ExtremumEntry<MaxRule, Traits>(src, length, max);                          \
  }                                                                                   \
  KernelStatus VecMaxIndex_##Level(const float* src, std::int32_t length, float* max, \
                                   std::int32_t* index) {                             \
    return MaxIndexEntry<Traits>(src, length, max, index, VecMax_##Level);            \
  }

// The unnamed last parameter of VecMeanStdDev is ignored here, so its value does not affect the
// result.
#define SIGNAL_KERNELS_STDDEV_PEAK_MEMBERS(Level, Traits)                                         \
  KernelStatus VecMeanStdDev_##Level(const float* src, std::int32_t length, float* mean,          \
                                     float* stdDev, std::int32_t) {                               \
    return MeanStdDevEntry(src, length, mean, stdDev);                                            \
  }                                                                                               \
  KernelStatus VecMaxEveryInPlace_##Level(const float* src, float* srcdst, std::int32_t length) { \
    return PeakHoldEntry<Traits>(src, srcdst, length);                                            \
  }
