#pragma once

// Scaling, offsets and element-wise arithmetic of the SIMD levels. Each level's file includes this
// header; everything here has internal linkage, so every level keeps its own copy compiled for
// its own instruction set. The element-wise kernels use SSE single-precision instructions only.

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

// Sizes at which long runs change their store or prefetch strategy; levels 1 and 2 switch at half
// the sizes of levels 3 to 5.
struct ArithmeticThresholds {
  std::size_t addStreamRounds;          // VecAdd, VecSub: non-temporal stores above this
  std::size_t scaleStreamRounds;        // VecScale, aligned source
  std::size_t constMinusStreamRounds;   // VecConstMinus, aligned source
  std::size_t inPlacePrefetchElements;  // VecScaleInPlace, VecAddConstInPlace
};
// VecAdd and VecSub stream from the same size at every level: at the lower levels' half size
// (512 KiB for the three vectors) the results still fit today's second-level caches, and
// streaming them out halved the speed of a 64 Ki-element sum.
constexpr ArithmeticThresholds kLowThresholds{10922, 8192, 16384, 131072};
constexpr ArithmeticThresholds kHighThresholds{10922, 16384, 32768, 262144};

constexpr std::size_t kScalarBelow = 11;  // shorter vectors are done one element at a time
constexpr std::size_t kNoLimit = SIZE_MAX;

enum class Prefetch { None, SourceAhead64, DestinationNta64, DestinationNta32 };

struct Plan {
  std::size_t streamAboveRounds = kNoLimit;  // non-temporal stores when the rounds exceed this
  Prefetch prefetch = Prefetch::None;
  bool streamOnlyFromAlignedSource = false;
};

inline bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
inline bool Aligned4(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0; }

template <bool Aligned>
inline __m128 Load(const float* p) {
  if constexpr (Aligned) {
    return _mm_load_ps(p);
  } else {
    return _mm_loadu_ps(p);
  }
}

enum class Store { Unaligned, Aligned, Streaming };

template <Store Kind>
inline void Put(float* p, __m128 v) {
  if constexpr (Kind == Store::Unaligned) {
    _mm_storeu_ps(p, v);
  } else if constexpr (Kind == Store::Aligned) {
    _mm_store_ps(p, v);
  } else {
    _mm_stream_ps(p, v);
  }
}

// Operations: Vector() on four lanes, Scalar() on one element, both in single precision.
struct AddOp {
  static constexpr bool kBinary = true;
  __m128 Vector(__m128 a, __m128 b) const { return _mm_add_ps(a, b); }
  float Scalar(float a, float b) const { return a + b; }
};
struct SubOp {  // second minus first
  static constexpr bool kBinary = true;
  __m128 Vector(__m128 a, __m128 b) const { return _mm_sub_ps(b, a); }
  float Scalar(float a, float b) const { return b - a; }
};
struct MulOp {
  static constexpr bool kBinary = true;
  __m128 Vector(__m128 a, __m128 b) const { return _mm_mul_ps(a, b); }
  float Scalar(float a, float b) const { return a * b; }
};
struct MulInPlaceOp {  // vector (second) times source (first)
  static constexpr bool kBinary = true;
  __m128 Vector(__m128 a, __m128 b) const { return _mm_mul_ps(b, a); }
  float Scalar(float a, float b) const { return b * a; }
};
struct ScaleOp {
  static constexpr bool kBinary = false;
  float value;
  __m128 Vector(__m128 a, __m128) const { return _mm_mul_ps(a, _mm_set1_ps(value)); }
  float Scalar(float a, float) const { return a * value; }
};
struct AddConstOp {
  static constexpr bool kBinary = false;
  float value;
  __m128 Vector(__m128 a, __m128) const { return _mm_add_ps(a, _mm_set1_ps(value)); }
  float Scalar(float a, float) const { return a + value; }
};
struct ConstMinusOp {
  static constexpr bool kBinary = false;
  float value;
  __m128 Vector(__m128 a, __m128) const { return _mm_sub_ps(_mm_set1_ps(value), a); }
  float Scalar(float a, float) const { return value - a; }
};

template <Prefetch Kind>
inline void PrefetchAhead(const float* source, const float* destination) {
  if constexpr (Kind == Prefetch::SourceAhead64) {
    _mm_prefetch(reinterpret_cast<const char*>(source) + 64, _MM_HINT_T0);
  } else if constexpr (Kind == Prefetch::DestinationNta64) {
    _mm_prefetch(reinterpret_cast<const char*>(destination) + 64, _MM_HINT_NTA);
  } else if constexpr (Kind == Prefetch::DestinationNta32) {
    _mm_prefetch(reinterpret_cast<const char*>(destination) + 32, _MM_HINT_NTA);
  }
}

// Rounds of eight elements (two independent 4-lane operations) over [i, end). The operation is
// taken by value so that its constant stays in a register rather than being read again after
// every store (the destination could alias it otherwise).
template <typename Op, bool AlignedA, bool AlignedB, Store Kind, Prefetch Ahead>
inline std::size_t Rounds(Op op, const float* a, const float* b, float* d, std::size_t i,
                          std::size_t end) {
  for (; i + 8 <= end; i += 8) {
    PrefetchAhead<Ahead>(a + i, d + i);
    const __m128 a0 = Load<AlignedA>(a + i), a1 = Load<AlignedA>(a + i + 4);
    __m128 b0 = a0, b1 = a1;
    if constexpr (Op::kBinary) {
      b0 = Load<AlignedB>(b + i);
      b1 = Load<AlignedB>(b + i + 4);
    }
    Put<Kind>(d + i, op.Vector(a0, b0));
    Put<Kind>(d + i + 4, op.Vector(a1, b1));
  }
  return i;
}

template <typename Op, Store Kind, Prefetch Ahead>
inline std::size_t RoundsByAlignment(Op op, const float* a, const float* b, float* d,
                                     std::size_t i, std::size_t end) {
  const bool alignedA = Aligned16(a + i);
  const bool alignedB = !Op::kBinary || Aligned16(b + i);
  if (alignedA && alignedB) return Rounds<Op, true, true, Kind, Ahead>(op, a, b, d, i, end);
  if (alignedA) return Rounds<Op, true, false, Kind, Ahead>(op, a, b, d, i, end);
  if (alignedB) return Rounds<Op, false, true, Kind, Ahead>(op, a, b, d, i, end);
  return Rounds<Op, false, false, Kind, Ahead>(op, a, b, d, i, end);
}

template <typename Op, Store Kind>
inline std::size_t RoundsWithPrefetch(Op op, const float* a, const float* b, float* d,
                                      std::size_t i, std::size_t end, Prefetch prefetch) {
  switch (prefetch) {
    case Prefetch::SourceAhead64:
      return RoundsByAlignment<Op, Kind, Prefetch::SourceAhead64>(op, a, b, d, i, end);
    case Prefetch::DestinationNta64:
      return RoundsByAlignment<Op, Kind, Prefetch::DestinationNta64>(op, a, b, d, i, end);
    case Prefetch::DestinationNta32:
      return RoundsByAlignment<Op, Kind, Prefetch::DestinationNta32>(op, a, b, d, i, end);
    case Prefetch::None:
      break;
  }
  return RoundsByAlignment<Op, Kind, Prefetch::None>(op, a, b, d, i, end);
}

template <typename Op>
inline void Singles(Op op, const float* a, const float* b, float* d, std::size_t i,
                    std::size_t end) {
  for (; i < end; ++i) d[i] = op.Scalar(a[i], Op::kBinary ? b[i] : 0.0f);
}

// The shape every element-wise kernel shares: short vectors singly; a destination that is not
// 4-byte aligned in unaligned rounds; otherwise singles up to the 16-byte boundary, aligned (or
// streaming, then fenced) rounds, and the last elements singly.
template <typename Op>
inline void Elementwise(Op op, const float* a, const float* b, float* d, std::size_t n,
                        Plan plan) {
  if (n < kScalarBelow) {
    Singles(op, a, b, d, 0, n);
    return;
  }
  if (!Aligned4(d)) {
    const std::size_t done =
        RoundsWithPrefetch<Op, Store::Unaligned>(op, a, b, d, 0, n, plan.prefetch);
    Singles(op, a, b, d, done, n);
    return;
  }
  std::size_t i = 0;
  for (; !Aligned16(d + i); ++i) d[i] = op.Scalar(a[i], Op::kBinary ? b[i] : 0.0f);
  const std::size_t rounds = (n - i) / 8;
  const bool stream =
      rounds > plan.streamAboveRounds && (!plan.streamOnlyFromAlignedSource || Aligned16(a + i));
  if (stream) {
    i = RoundsWithPrefetch<Op, Store::Streaming>(op, a, b, d, i, n, plan.prefetch);
    _mm_sfence();
  } else {
    i = RoundsWithPrefetch<Op, Store::Aligned>(op, a, b, d, i, n, plan.prefetch);
  }
  Singles(op, a, b, d, i, n);
}

inline std::size_t Count(std::int32_t length) { return static_cast<std::size_t>(length); }

// Entries shared by the levels; the level passes its thresholds and its own copy and zero.
template <typename Op>
inline KernelStatus BinaryEntry(const float* first, const float* second, float* dst,
                                std::int32_t length, Plan plan) {
  if (const KernelStatus s = CheckPointersThenLength({first, second, dst}, length); s != 0) {
    return s;
  }
  Elementwise(Op{}, first, second, dst, Count(length), plan);
  return kStatusOk;
}

inline KernelStatus MulInPlaceEntry(const float* src, float* vector, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, vector}, length); s != 0) return s;
  Elementwise(MulInPlaceOp{}, src, vector, vector, Count(length),
              {kNoLimit, Prefetch::SourceAhead64});
  return kStatusOk;
}

inline KernelStatus AddConstInPlaceEntry(float value, float* vector, std::int32_t length,
                                         const ArithmeticThresholds& t) {
  if (const KernelStatus s = CheckPointersThenLength({vector}, length); s != 0) return s;
  if (value == 0.0f) return kStatusOk;
  const Prefetch prefetch =
      Count(length) > t.inPlacePrefetchElements ? Prefetch::DestinationNta32 : Prefetch::None;
  Elementwise(AddConstOp{value}, vector, nullptr, vector, Count(length), {kNoLimit, prefetch});
  return kStatusOk;
}

inline KernelStatus ConstMinusEntry(const float* src, float value, float* dst, std::int32_t length,
                                    const ArithmeticThresholds& t) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  Elementwise(ConstMinusOp{value}, src, nullptr, dst, Count(length),
              {t.constMinusStreamRounds, Prefetch::None, true});
  return kStatusOk;
}

// Special values: 1 leaves the data (or copies it), 0 writes +0 everywhere without reading.
template <typename CopyFn, typename ZeroFn>
inline KernelStatus ScaleEntry(const float* src, float value, float* dst, std::int32_t length,
                               const ArithmeticThresholds& t, CopyFn copy, ZeroFn zero) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  if (value == 1.0f) return copy(src, dst, length);
  if (value == 0.0f) return zero(dst, length);
  Elementwise(ScaleOp{value}, src, nullptr, dst, Count(length),
              {t.scaleStreamRounds, Prefetch::None, true});
  return kStatusOk;
}

template <typename ZeroFn>
inline KernelStatus ScaleInPlaceEntry(float value, float* vector, std::int32_t length,
                                      const ArithmeticThresholds& t, ZeroFn zero) {
  if (const KernelStatus s = CheckPointersThenLength({vector}, length); s != 0) return s;
  if (value == 1.0f) return kStatusOk;
  if (value == 0.0f) return zero(vector, length);
  const Prefetch prefetch =
      Count(length) > t.inPlacePrefetchElements ? Prefetch::DestinationNta64 : Prefetch::None;
  Elementwise(ScaleOp{value}, vector, nullptr, vector, Count(length), {kNoLimit, prefetch});
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels

// Members whose kernels differ between levels only by their thresholds.
#define SIGNAL_KERNELS_ADD_SUB_MEMBERS(Level, Thresholds)                                    \
  KernelStatus VecAdd_##Level(const float* first, const float* second, float* dst,           \
                              std::int32_t length) {                                         \
    return BinaryEntry<AddOp>(first, second, dst, length, {Thresholds.addStreamRounds});     \
  }                                                                                          \
  KernelStatus VecSub_##Level(const float* first, const float* second, float* dst,           \
                              std::int32_t length) {                                         \
    return BinaryEntry<SubOp>(first, second, dst, length, {Thresholds.addStreamRounds});     \
  }                                                                                          \
  KernelStatus VecAddConstInPlace_##Level(float value, float* vector, std::int32_t length) { \
    return AddConstInPlaceEntry(value, vector, length, Thresholds);                          \
  }                                                                                          \
  KernelStatus VecConstMinus_##Level(const float* src, float value, float* dst,              \
                                     std::int32_t length) {                                  \
    return ConstMinusEntry(src, value, dst, length, Thresholds);                             \
  }

#define SIGNAL_KERNELS_MUL_MEMBERS(Level)                                                    \
  KernelStatus VecMul_##Level(const float* first, const float* second, float* dst,           \
                              std::int32_t length) {                                         \
    return BinaryEntry<MulOp>(first, second, dst, length, {});                               \
  }                                                                                          \
  KernelStatus VecMulInPlace_##Level(const float* src, float* vector, std::int32_t length) { \
    return MulInPlaceEntry(src, vector, length);                                             \
  }

#define SIGNAL_KERNELS_SCALE_MEMBERS(Level, Thresholds)                                           \
  KernelStatus VecScale_##Level(const float* src, float value, float* dst, std::int32_t length) { \
    return ScaleEntry(src, value, dst, length, Thresholds, VecCopy_##Level, VecZero_##Level);     \
  }                                                                                               \
  KernelStatus VecScaleInPlace_##Level(float value, float* vector, std::int32_t length) {         \
    return ScaleInPlaceEntry(value, vector, length, Thresholds, VecZero_##Level);                 \
  }
