/*
 * Scalar loops that handle one element at a time and leave the special values to the shared
 * helpers. The logarithm and the rounding check their arguments before writing, while the power
 * forwards its whole call to a template.
 */
#include <cmath>
#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSupport.h"
#include "analyzer/dsp/PowDouble.h"

namespace SignalKernels {

KernelStatus VecLn_Generic(const float* src, float* dst, std::int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadSize;
  KernelStatus status = kStatusOk;
  for (std::int32_t i = 0; i < len; ++i) {
    const std::uint32_t bits = FloatBits(src[i]);
    if (IsLnSpecial(bits)) {
      // Only the first warning sticks, so the lowest offending index decides the status while
      // later elements are still computed.
      dst[i] = FloatFromBits(LnSpecialResult(bits, status));
    } else {
      dst[i] = static_cast<float>(std::log(static_cast<double>(src[i])));
    }
  }
  return status;
}

KernelStatus VecPowScalar_Generic(const float* src, float exponent, float* dst, std::int32_t len) {
  return PowScalarDouble<RaiseFpException_Generic>(src, exponent, dst, len);
}

KernelStatus VecRound_Generic(const float* src, float* dst, std::int32_t len) {
  // Size is tested before the pointers, the reverse of VecLn_Generic: null with len 0 gives
  // kStatusBadSize here.
  if (len <= 0) return kStatusBadSize;
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  for (std::int32_t i = 0; i < len; ++i) dst[i] = RoundHalfAwayFromZero(src[i]);
  return kStatusOk;
}

}  // namespace SignalKernels
