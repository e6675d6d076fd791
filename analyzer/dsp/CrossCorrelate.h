#pragma once

// Cross-correlation of two float signals over a window of lags, by direct sums or through the
// real FFT of the same level. Each level's file compiles its own copy with traits K:
//   K::kLevel, K::Create/Free/GetBufferSize/Forward/Inverse (the level's FFT),
//   K::Zero/Copy (VecZero, VecCopy), K::MulConj/Reverse (PackedMulConj, VecReverseInPlace),
//   K::UseDirectKernels and K::DirectSums / the four direct kernels.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels {
namespace {

constexpr std::int64_t kDirectSumLimit = 383;

// Owns what one FFT-path call allocates.
template <typename K>
class CorrelationResources {
 public:
  CorrelationResources() = default;
  ~CorrelationResources() {
    AlignedFree(buffers_);
    AlignedFree(work_);
    if (spec_ != nullptr) {
      K::Free(spec_);
    }
  }
  CorrelationResources(const CorrelationResources&) = delete;
  CorrelationResources& operator=(const CorrelationResources&) = delete;

  // Spec of N = 2^order points, its work buffer (a failed one is left to the transforms) and
  // `bufferCount` signal buffers of N floats.
  KernelStatus Acquire(int order, std::uint64_t bufferCount) {
    if (order > kFftMaxOrder) {
      return kStatusBadFftOrder;
    }
    KernelStatus status = K::Create(&spec_, order, kFftScaleInverse, 0);
    if (status != kStatusOk) {
      spec_ = nullptr;
      return status;
    }
    std::int32_t workBytes = 0;
    K::GetBufferSize(spec_, &workBytes);
    work_ = static_cast<std::uint8_t*>(AlignedAlloc(workBytes));
    buffers_ = static_cast<float*>(
        AlignedAllocWide(bufferCount * (std::uint64_t{1} << order) * sizeof(float)));
    return buffers_ == nullptr ? kStatusNoMemory : kStatusOk;
  }

  const RealFftSpec* spec() const { return spec_; }
  std::uint8_t* work() const { return work_; }
  float* buffer(std::uint64_t index, std::uint64_t points) const {
    return buffers_ + index * points;
  }

 private:
  RealFftSpec* spec_ = nullptr;
  std::uint8_t* work_ = nullptr;
  float* buffers_ = nullptr;
};

// Copies [from, from + count) of a signal of `length` samples into dst, zeros where the index
// lies outside the signal.
inline void CopyWindow(const float* signal, std::int64_t length, std::int64_t from,
                       std::int64_t count, float* dst) {
  for (std::int64_t j = 0; j < count; ++j) {
    const std::int64_t index = from + j;
    dst[j] = (index >= 0 && index < length) ? signal[index] : 0.0f;
  }
}

inline int OrderOfAtLeast(std::int64_t value) {
  int order = 0;
  while ((std::int64_t{1} << order) < value) {
    ++order;
  }
  return order;
}

template <typename K>
KernelStatus CrossCorrelateOneTransform(const float* s1, std::int64_t n1, const float* s2,
                                        std::int64_t n2, float* dst, std::int32_t dstLength,
                                        std::int64_t firstIndex) {
  const std::int64_t full = n1 + n2 - 1;
  const int order = OrderOfAtLeast(std::max<std::int64_t>(2, full));
  const std::uint64_t points = std::uint64_t{1} << order;
  CorrelationResources<K> resources;
  KernelStatus status = resources.Acquire(order, 2);
  if (status != kStatusOk) {
    return status;
  }
  float* a = resources.buffer(0, points);
  float* b = resources.buffer(1, points);
  CopyWindow(s1, n1, 0, static_cast<std::int64_t>(points), a);
  CopyWindow(s2, n2, 1 - n1, static_cast<std::int64_t>(points), b);
  if ((status = K::Forward(a, a, resources.spec(), resources.work())) < 0 ||
      (status = K::Forward(b, b, resources.spec(), resources.work())) < 0) {
    return status;
  }
  K::MulConj(b, a, static_cast<std::int32_t>(points));
  if ((status = K::Inverse(a, b, resources.spec(), resources.work())) < 0) {
    return status;
  }
  K::Copy(b + firstIndex, dst, dstLength);
  return kStatusOk;
}

// Overlap-save: the short signal's spectrum once, then blocks of the long signal that each give
// N - S + 1 correlation indices. With the first signal the longer one the roles are exchanged
// and the output is reversed at the end.
template <typename K>
KernelStatus CrossCorrelateOverlapSave(const float* s1, std::int64_t n1, const float* s2,
                                       std::int64_t n2, float* dst, std::int32_t dstLength,
                                       std::int64_t firstIndex) {
  const bool exchanged = n1 >= n2;
  const float* shortSignal = exchanged ? s2 : s1;
  const float* longSignal = exchanged ? s1 : s2;
  const std::int64_t shortLength = std::min(n1, n2);
  const std::int64_t longLength = std::max(n1, n2);
  const std::int64_t full = n1 + n2 - 1;
  const int order = OrderOfAtLeast(2 * shortLength) + 1;
  const std::int64_t points = std::int64_t{1} << order;
  const std::int64_t yield = points - shortLength + 1;
  CorrelationResources<K> resources;
  KernelStatus status = resources.Acquire(order, 3);
  if (status != kStatusOk) {
    return status;
  }
  float* spectrum = resources.buffer(0, points);
  float* block = resources.buffer(1, points);
  float* saved = resources.buffer(2, points);
  CopyWindow(shortSignal, shortLength, 0, points, spectrum);
  if ((status = K::Forward(spectrum, spectrum, resources.spec(), resources.work())) < 0) {
    return status;
  }
  std::memcpy(saved, spectrum, points * sizeof(float));
  const std::int64_t window = exchanged ? full - firstIndex - dstLength : firstIndex;
  const std::int64_t windowEnd = window + dstLength;
  bool spectrumUsed = false;
  for (std::int64_t h = 0; h < full && h < windowEnd; h += yield) {
    if (h == 0 ? window > points : h + yield <= window) {
      continue;  // yields nothing inside the window
    }
    if (spectrumUsed) {
      std::memcpy(spectrum, saved, points * sizeof(float));
    }
    CopyWindow(longSignal, longLength, h - shortLength + 1, points, block);
    if ((status = K::Forward(block, block, resources.spec(), resources.work())) < 0) {
      return status;
    }
    K::MulConj(block, spectrum, static_cast<std::int32_t>(points));
    spectrumUsed = true;
    if ((status = K::Inverse(spectrum, block, resources.spec(), resources.work())) < 0) {
      return status;
    }
    const std::int64_t from = std::max(h, window);
    const std::int64_t to = std::min(h + yield, windowEnd);
    if (to > from) {
      K::Copy(block + (from - h), dst + (from - window), static_cast<std::int32_t>(to - from));
    }
  }
  if (exchanged) {
    K::Reverse(dst, dstLength);
  }
  return kStatusOk;
}

template <typename K>
KernelStatus CrossCorrelateFftImpl(const float* s1, std::int32_t n1, const float* s2,
                                   std::int32_t n2, float* dst, std::int32_t dstLength,
                                   std::int32_t firstIndex) {
  const std::int64_t shortLength = std::min(n1, n2);
  const std::int64_t longLength = std::max(n1, n2);
  if (longLength < 3 * shortLength) {
    return CrossCorrelateOneTransform<K>(s1, n1, s2, n2, dst, dstLength, firstIndex);
  }
  return CrossCorrelateOverlapSave<K>(s1, n1, s2, n2, dst, dstLength, firstIndex);
}

// dstLength · min / max truncated: on the x87 in double at the generic and SSE levels, in
// single precision from SSE2 on, so near 383 the two groups may choose differently.
template <typename K>
std::int64_t DirectSumMeasure(std::int32_t dstLength, std::int32_t n1, std::int32_t n2) {
  const std::int32_t shortLength = std::min(n1, n2);
  const std::int32_t longLength = std::max(n1, n2);
  if constexpr (K::kLevel <= 1) {
    return TruncToInt32(static_cast<double>(dstLength) * shortLength / longLength);
  } else {
    const float q = static_cast<float>(dstLength) * static_cast<float>(shortLength) /
                    static_cast<float>(longLength);
    return TruncToInt32(static_cast<double>(q));
  }
}

template <typename K>
KernelStatus CrossCorrelateImpl(const float* s1, std::int32_t n1, const float* s2,
                                std::int32_t n2, float* dst, std::int32_t dstLength,
                                std::int32_t lowLag) {
  if (s1 == nullptr || s2 == nullptr || dst == nullptr) {
    return kStatusNullPointer;
  }
  if (n1 < 1 || n2 < 1 || dstLength < 1) {
    return kStatusBadSize;
  }
  std::int64_t lag = lowLag;
  std::int64_t count = dstLength;
  // Lags below 1 - n1 have no overlap.
  const std::int64_t leading = 1 - lag - n1;
  if (leading > 0) {
    K::Zero(dst, static_cast<std::int32_t>(std::min(leading, count)));
    if (leading >= count) {
      return kStatusOk;
    }
    dst += leading;
    count -= leading;
    lag = 1 - n1;
  }
  // Lags from n2 on have none either; the window only ever shrinks to the overlapping lags.
  const std::int64_t overlapping = std::max<std::int64_t>(0, n2 - lag);
  if (count > overlapping) {
    K::Zero(dst + overlapping, static_cast<std::int32_t>(count - overlapping));
    if (overlapping < 1) {
      return kStatusOk;
    }
    count = overlapping;
  }
  const auto length = static_cast<std::int32_t>(count);
  if (DirectSumMeasure<K>(length, n1, n2) > kDirectSumLimit) {
    return K::CorrelateFft(s1, n1, s2, n2, dst, length, static_cast<std::int32_t>(lag + n1 - 1));
  }
  K::DirectSums(s1, n1, s2, n2, dst, length, static_cast<std::int32_t>(lag));
  return kStatusOk;
}

// PackedMulConj: srcdst = src conj(srcdst), bin by bin on packed spectra; Wide is the type the
// products are formed in.
template <typename Wide>
KernelStatus PackedMulConjImpl(const float* src, float* srcdst, std::int32_t length) {
  if (src == nullptr || srcdst == nullptr) {
    return kStatusNullPointer;
  }
  if (length < 1) {
    return kStatusBadSize;
  }
  srcdst[0] = static_cast<float>(static_cast<Wide>(srcdst[0]) * src[0]);
  std::int32_t bins = (length - 1) / 2;
  if (length % 2 == 0) {
    srcdst[length - 1] = static_cast<float>(static_cast<Wide>(srcdst[length - 1]) * src[length - 1]);
    bins = (length - 2) / 2;
  }
  for (std::int32_t p = 0; p < bins; ++p) {
    const Wide a = src[2 * p + 1], b = src[2 * p + 2];
    const Wide c = srcdst[2 * p + 1], d = srcdst[2 * p + 2];
    srcdst[2 * p + 1] = static_cast<float>(a * c + b * d);
    srcdst[2 * p + 2] = static_cast<float>(b * c - a * d);
  }
  return kStatusOk;
}

inline KernelStatus VecReverseInPlaceImpl(float* srcdst, std::int32_t length) {
  if (srcdst == nullptr) {
    return kStatusNullPointer;
  }
  if (length <= 0) {
    return kStatusBadSize;
  }
  std::reverse(srcdst, srcdst + length);
  return kStatusOk;
}

}  // namespace
}  // namespace SignalKernels

// The correlation members of level L with traits K.
#define SIGNALKERNELS_DEFINE_CORRELATION_LEVEL(L, K)                                              \
  KernelStatus CrossCorrelate_##L(const float* s1, std::int32_t n1, const float* s2,              \
                                  std::int32_t n2, float* dst, std::int32_t dstLength,            \
                                  std::int32_t lowLag) {                                          \
    return CrossCorrelateImpl<K>(s1, n1, s2, n2, dst, dstLength, lowLag);                         \
  }                                                                                               \
  KernelStatus CrossCorrelateFft_##L(const float* s1, std::int32_t n1, const float* s2,           \
                                     std::int32_t n2, float* dst, std::int32_t dstLength,         \
                                     std::int32_t firstIndex) {                                   \
    return CrossCorrelateFftImpl<K>(s1, n1, s2, n2, dst, dstLength, firstIndex);                  \
  }                                                                                               \
  KernelStatus VecReverseInPlace_##L(float* srcdst, std::int32_t length) {                        \
    return VecReverseInPlaceImpl(srcdst, length);                                                 \
  }
