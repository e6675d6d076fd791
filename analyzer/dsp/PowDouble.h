#pragma once

// The power of levels 0 and 1: special values by the table, every other element as a
// double-precision power rounded once to float. Included by both levels' files.

#include <cmath>
#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/MathSupport.h"

namespace SignalKernels {
namespace {

template <void (*RaiseFpException)(std::int32_t)>
KernelStatus PowScalarDouble(const float* src, float exponent, float* dst, std::int32_t len) {
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  const SseRoundToNearestScope roundToNearest;
  const double y = exponent;
  const bool oddExponent = ClassifyExponent(exponent) == ExponentClass::kOdd;
  KernelStatus status = kStatusOk;
  for (std::int32_t i = 0; i < len; ++i) {
    const float x = src[i];
    const PowSpecialOutcome special = PowSpecialCase(x, exponent, PowNanResult::kSumOfOperands);
    if (!special.handled) {
      const double sign = (std::signbit(x) && oddExponent) ? -1.0 : 1.0;
      dst[i] = static_cast<float>(std::pow(std::fabs(static_cast<double>(x)), y) * sign);
      continue;
    }
    dst[i] = special.value;
    if (special.domain) {
      if (x == 0.0f) {
        // The zero base's infinity comes from a division, which raises divide-by-zero too.
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero;
        (void)quotient;
      }
      status = kWarnPowDomain;
      RaiseFpException(kFpInvalid);
    }
  }
  return status;
}

}  // namespace
}  // namespace SignalKernels
