#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSimd.h"

namespace SignalKernels {

KernelStatus VecLn_Sse2(const float* src, float* dst, std::int32_t len) {
  return VecLnSimd(src, dst, len);
}

KernelStatus VecPowScalar_Sse2(const float* src, float exponent, float* dst, std::int32_t len) {
  return VecPowScalarSimd<RaiseFpException_Sse2>(src, exponent, dst, len);
}

KernelStatus VecAtan2_Sse2(const float* srcY, const float* srcX, float* dst, std::int32_t len) {
  return VecAtan2Simd(srcY, srcX, dst, len);
}

KernelStatus VecRound_Sse2(const float* src, float* dst, std::int32_t len) {
  return VecRoundSimd<TruncateByConversion>(src, dst, len);
}

}  // namespace SignalKernels
