#pragma once

// Pieces of the real transforms that every level shares in substance: the fixed kernels of
// orders 0 to 3, the DC/Nyquist step, the packed-layout rotation, the swap-list reordering and
// the scratch of one call. Each level's file compiles its own copy.

#include <cstdint>
#include <cstring>

#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels {
namespace {

// The checks both transforms make, in their order.
inline KernelStatus CheckTransformArguments(const float* src, const float* dst,
                                            const RealFftSpec* spec) {
  if (spec == nullptr) {
    return kStatusNullPointer;
  }
  if (spec->tag != kRealFftSpecTag) {
    return kStatusNotFftSpec;
  }
  if (src == nullptr || dst == nullptr) {
    return kStatusNullPointer;
  }
  return kStatusOk;
}

// Scratch of one transform: the caller's buffer from its next 32-byte boundary, or a block of
// its own that lives as long as this object.
class FftScratch {
 public:
  FftScratch(const RealFftSpec* spec, std::uint8_t* callerBuffer) {
    if (spec->order < 4 || spec->workBytes <= 0) {
      return;
    }
    if (callerBuffer != nullptr) {
      area_ = reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(callerBuffer) + 31) &
                                       ~std::uintptr_t{31});
      return;
    }
    owned_ = AlignedAlloc(spec->workBytes);
    area_ = static_cast<float*>(owned_);
    failed_ = owned_ == nullptr;
  }
  ~FftScratch() { AlignedFree(owned_); }
  FftScratch(const FftScratch&) = delete;
  FftScratch& operator=(const FftScratch&) = delete;

  bool Failed() const { return failed_; }
  float* Area() const { return area_; }

 private:
  void* owned_ = nullptr;
  float* area_ = nullptr;
  bool failed_ = false;
};

inline float Round32(double value) { return static_cast<float>(value); }

// Orders 0 to 3, forward, into the working layout (X0, X(N/2), R1, I1, ...). factor 1 with
// scaled false is the plain sum.
inline void RealFftSmallForward(int order, const float* src, float* dst, bool scaled,
                                float factor) {
  const double f = factor;
  switch (order) {
    case 0:
      dst[0] = scaled ? Round32(static_cast<double>(src[0]) * f) : src[0];
      return;
    case 1: {
      const double x0 = src[0];
      const double x1 = src[1];
      dst[0] = Round32(scaled ? f * (x0 + x1) : x0 + x1);
      dst[1] = Round32(scaled ? f * (x0 - x1) : x0 - x1);
      return;
    }
    case 2: {
      const double x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
      const double s = scaled ? f : 1.0;
      const double even = x0 + x2;
      const double odd = x1 + x3;
      dst[0] = Round32(s * (even + odd));
      dst[1] = Round32(s * (even - odd));
      dst[2] = Round32(s * (x0 - x2));
      dst[3] = Round32(s * (x3 - x1));
      return;
    }
    default: {
      const double c = 0.70710677f;
      const double s = scaled ? f : 1.0;
      const double x0 = src[0], x1 = src[1], x2 = src[2], x3 = src[3];
      const double x4 = src[4], x5 = src[5], x6 = src[6], x7 = src[7];
      const double e = s * (x0 + x4), fe = s * (x2 + x6), r = s * (x1 + x5), o = s * (x3 + x7);
      const double p = s * (x0 - x4), q = s * (x2 - x6), t = s * (x1 - x5), u = s * (x3 - x7);
      const double v = -c * (t + u);
      dst[0] = Round32(e + fe + r + o);
      dst[1] = Round32(e + fe - (r + o));
      dst[2] = Round32(p + c * (t - u));
      dst[3] = Round32(v - q);
      dst[4] = Round32(e - fe);
      dst[5] = Round32(o - r);
      dst[6] = Round32(p - c * (t - u));
      dst[7] = Round32(q + v);
      return;
    }
  }
}

// Orders 0 to 3, inverse, in place on the working layout; the results are unnormalised.
inline void RealFftSmallInverse(int order, float* data, bool scaled, float factor) {
  const double s = scaled ? static_cast<double>(factor) : 1.0;
  switch (order) {
    case 0:
      if (scaled) {
        data[0] = Round32(static_cast<double>(data[0]) * s);
      }
      return;
    case 1: {
      const double x0 = data[0], x1 = data[1];
      data[0] = Round32(s * (x0 + x1));
      data[1] = Round32(s * (x0 - x1));
      return;
    }
    case 2: {
      const double x0 = data[0], x2 = data[1], r1 = data[2], i1 = data[3];
      data[0] = Round32(s * (x0 + x2 + 2 * r1));
      data[1] = Round32(s * (x0 - x2 - 2 * i1));
      data[2] = Round32(s * (x0 + x2 - 2 * r1));
      data[3] = Round32(s * (x0 - x2 + 2 * i1));
      return;
    }
    default: {
      const double root2 = 1.4142135f;
      const double x0 = data[0], x4 = data[1], r1 = data[2], i1 = data[3];
      const double r2 = data[4], i2 = data[5], r3 = data[6], i3 = data[7];
      const double d = s * (x0 + x4), e = s * (2 * r2), p = s * (x0 - x4), f = s * (2 * i2);
      const double v = s * (r1 + r3), w = s * (i1 - i3), r = s * (r1 - r3), t = s * (i1 + i3);
      data[0] = Round32(d + e + 2 * v);
      data[4] = Round32(d + e - 2 * v);
      data[2] = Round32(d - e - 2 * w);
      data[6] = Round32(d - e + 2 * w);
      data[1] = Round32(p - f + root2 * (r - t));
      data[5] = Round32(p - f - root2 * (r - t));
      data[3] = Round32(p + f - root2 * (r + t));
      data[7] = Round32(p + f + root2 * (r + t));
      return;
    }
  }
}

// Z[0] of the half-length transform into (R0, R(N/2)), formed wider than float.
inline void SplitDcNyquist(float* data) {
  const double t0 = data[0];
  const double t1 = data[1];
  data[0] = Round32(t0 + t1);
  data[1] = Round32(t0 - t1);
}

// Working layout (R0, R(N/2), R1, I1, ...) to the packed one (R0, R1, I1, ..., R(N/2)).
inline void RotateToPacked(float* data, std::uint64_t points) {
  if (points < 4) {
    return;
  }
  const float nyquist = data[1];
  std::memmove(data + 1, data + 2, (points - 2) * sizeof(float));
  data[points - 1] = nyquist;
}

// Packed src into the working layout in dst; runs downwards so that src may be dst.
inline void UnrotateFromPacked(const float* src, float* dst, std::uint64_t points) {
  dst[0] = src[0];
  if (points < 2) {
    return;
  }
  const float nyquist = src[points - 1];
  std::memmove(dst + 2, src + 1, (points - 2) * sizeof(float));
  dst[1] = nyquist;
}

// One complex point moved as a unit.
struct PointBits {
  std::uint64_t bits;
};
inline PointBits LoadPoint(const float* data, std::uint64_t point) {
  PointBits value;
  std::memcpy(&value, data + 2 * point, sizeof(value));
  return value;
}
inline void StorePoint(float* data, std::uint64_t point, PointBits value) {
  std::memcpy(data + 2 * point, &value, sizeof(value));
}
inline void SwapPoints(float* data, std::uint64_t first, std::uint64_t second) {
  const PointBits a = LoadPoint(data, first);
  StorePoint(data, first, LoadPoint(data, second));
  StorePoint(data, second, a);
}

// Bit reversal of n complex points along the swap-list table (quads of points per entry).
inline void FftBitReverseInPlace(float* data, std::uint64_t n, const std::int32_t* table) {
  if (n < 4) {
    return;
  }
  const std::uint64_t half = n / 2;
  std::uint64_t i = 0;
  for (; table[i] != 0; i += 2) {
    const std::uint64_t a = static_cast<std::uint32_t>(table[i]) / 2;
    const std::uint64_t b = static_cast<std::uint32_t>(table[i + 1]) / 2;
    SwapPoints(data, a, b);
    SwapPoints(data, a + 1, half + b);
    SwapPoints(data, half + a, b + 1);
    SwapPoints(data, half + a + 1, half + b + 1);
  }
  std::uint64_t a = 0;
  do {
    SwapPoints(data, a + 1, half + a);
    ++i;
    a = static_cast<std::uint32_t>(table[i]) / 2;
  } while (a != 0);
}

inline void CopyQuadReversed(const float* src, float* dst, std::uint64_t half, std::uint64_t a,
                             std::uint64_t b) {
  StorePoint(dst, b, LoadPoint(src, a));
  StorePoint(dst, b + 1, LoadPoint(src, a + half));
  StorePoint(dst, half + b, LoadPoint(src, a + 1));
  StorePoint(dst, half + b + 1, LoadPoint(src, half + a + 1));
}

inline void FftBitReverseCopy(const float* src, float* dst, std::uint64_t n,
                                   const std::int32_t* table) {
  if (n < 8) {
    StorePoint(dst, 0, LoadPoint(src, 0));
    StorePoint(dst, n - 1, LoadPoint(src, n - 1));
    if (n >= 4) {
      StorePoint(dst, 1, LoadPoint(src, 2));
      StorePoint(dst, 2, LoadPoint(src, 1));
    }
    return;
  }
  const std::uint64_t half = n / 2;
  std::uint64_t i = 0;
  for (; table[i] != 0; i += 2) {
    const std::uint64_t a = static_cast<std::uint32_t>(table[i]) / 2;
    const std::uint64_t b = static_cast<std::uint32_t>(table[i + 1]) / 2;
    CopyQuadReversed(src, dst, half, a, b);
    CopyQuadReversed(src, dst, half, b, a);
  }
  std::uint64_t a = 0;
  do {
    CopyQuadReversed(src, dst, half, a, a);
    ++i;
    a = static_cast<std::uint32_t>(table[i]) / 2;
  } while (a != 0);
}

// The frame of both transforms at every level. T supplies the level's complex transform,
// scaling included (T::template Complex<Inverse>(spec, src, dst, m, work)), and its real split
// (T::template Split<Forward>(data, n, table)).
template <typename T>
KernelStatus RealFftForwardFrame(const float* src, float* dst, const RealFftSpec* spec,
                                 std::uint8_t* workBuffer) {
  const KernelStatus status = CheckTransformArguments(src, dst, spec);
  if (status != kStatusOk) {
    return status;
  }
  const int order = spec->order;
  const std::uint64_t points = std::uint64_t{1} << order;
  if (order <= 3) {
    RealFftSmallForward(order, src, dst, spec->scaleForward == 1, spec->scaleFactor);
    RotateToPacked(dst, points);
    return kStatusOk;
  }
  FftScratch scratch(spec, workBuffer);
  if (scratch.Failed()) {
    return kStatusNoMemory;
  }
  T::template Complex<false>(spec, src, dst, order - 1, scratch.Area());
  SplitDcNyquist(dst);
  T::template Split<true>(dst, points / 2, SpecTable<const float>(spec, spec->realForwardTable));
  RotateToPacked(dst, points);
  return kStatusOk;
}

template <typename T>
KernelStatus RealFftInverseFrame(const float* src, float* dst, const RealFftSpec* spec,
                                 std::uint8_t* workBuffer) {
  const KernelStatus status = CheckTransformArguments(src, dst, spec);
  if (status != kStatusOk) {
    return status;
  }
  const int order = spec->order;
  const std::uint64_t points = std::uint64_t{1} << order;
  // Scratch first, so that a failed allocation leaves dst untouched.
  FftScratch scratch(spec, workBuffer);
  if (scratch.Failed()) {
    return kStatusNoMemory;
  }
  UnrotateFromPacked(src, dst, points);
  if (order <= 3) {
    RealFftSmallInverse(order, dst, spec->scaleInverse == 1, spec->scaleFactor);
    return kStatusOk;
  }
  SplitDcNyquist(dst);
  T::template Split<false>(dst, points / 2, SpecTable<const float>(spec, spec->realInverseTable));
  T::template Complex<true>(spec, dst, dst, order - 1, scratch.Area());
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels
