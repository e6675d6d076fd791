// Mean, standard deviation, extrema and peak hold of the generic level: scalar, double sums.

#include <cmath>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MomentSums.h"

namespace SignalKernels {

namespace {

template <typename Better>
KernelStatus Extremum(const float* src, std::int32_t length, float* result, Better better) {
  if (const KernelStatus s = CheckPointersThenLength({src, result}, length); s != 0) return s;
  float m = src[0];
  for (std::int32_t i = 0; i < length; ++i) {
    if (better(src[i], m)) m = src[i];
  }
  *result = m;
  return kStatusOk;
}

}  // namespace

KernelStatus VecMean_Generic(const float* src, std::int32_t length, float* mean, std::int32_t) {
  if (const KernelStatus s = CheckPointersThenLength({src, mean}, length); s != 0) return s;
  double even = 0.0, odd = 0.0;
  std::int32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    even += src[i];
    odd += src[i + 1];
    even += src[i + 2];
    odd += src[i + 3];
  }
  double sum = even + odd;
  for (; i < length; ++i) sum += src[i];
  *mean = static_cast<float>(sum / length);
  return kStatusOk;
}

// One pass over the sums of the elements and of their squares (also the SSE level's member).
KernelStatus VecMeanStdDev_Generic(const float* src, std::int32_t length, float* mean,
                                   float* stdDev, std::int32_t) {
  if (const KernelStatus s = CheckPointersThenLength({src, mean, stdDev}, length, 2); s != 0) {
    return s;
  }
  const Moments m = OnePassMoments<true>(src, length);
  const double n = length;
  *mean = static_cast<float>(m.sum / n);
  const double d = n * m.squares - m.sum * m.sum;
  // Rounding can make d slightly negative for nearly equal values; a NaN also gives 0.
  *stdDev = d > 0.0 ? static_cast<float>(std::sqrt(d / (n * (n - 1.0)))) : 0.0f;
  return kStatusOk;
}

KernelStatus VecMin_Generic(const float* src, std::int32_t length, float* min) {
  return Extremum(src, length, min, [](float x, float m) { return x < m; });
}

KernelStatus VecMax_Generic(const float* src, std::int32_t length, float* max) {
  return Extremum(src, length, max, [](float x, float m) { return x > m; });
}

KernelStatus VecMaxIndex_Generic(const float* src, std::int32_t length, float* max,
                                 std::int32_t* index) {
  if (const KernelStatus s = CheckPointersThenLength({src, max}, length); s != 0) return s;
  if (index == nullptr) return VecMax_Generic(src, length, max);
  float m = src[0];
  std::int32_t at = 0;
  for (std::int32_t i = 1; i < length; ++i) {
    if (src[i] > m) {
      m = src[i];
      at = i;
    }
  }
  *max = m;
  *index = at;
  return kStatusOk;
}

// Peak hold (also the SSE level's member): a NaN is never taken from the source, and a NaN
// already held stays.
KernelStatus VecMaxEveryInPlace_Generic(const float* src, float* srcdst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, srcdst}, length); s != 0) return s;
  for (std::int32_t i = 0; i < length; ++i) {
    if (src[i] > srcdst[i]) srcdst[i] = src[i];
  }
  return kStatusOk;
}

}  // namespace SignalKernels
