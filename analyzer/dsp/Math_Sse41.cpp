#include <smmintrin.h>

#include <cstdint>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSimd.h"

namespace SignalKernels {

namespace {

struct TruncateTowardZero {
  static __m128 Truncate(__m128 magnitude) {
    return _mm_round_ps(magnitude, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

}  // namespace

KernelStatus VecLn_Sse41(const float* src, float* dst, std::int32_t len) {
  return VecLnSimd(src, dst, len);
}

KernelStatus VecPowScalar_Sse41(const float* src, float exponent, float* dst, std::int32_t len) {
  return VecPowScalarSimd<RaiseFpException_Sse41>(src, exponent, dst, len);
}

KernelStatus VecAtan2_Sse41(const float* srcY, const float* srcX, float* dst, std::int32_t len) {
  return VecAtan2Simd(srcY, srcX, dst, len);
}

KernelStatus VecRound_Sse41(const float* src, float* dst, std::int32_t len) {
  return VecRoundSimd<TruncateTowardZero>(src, dst, len);
}

}  // namespace SignalKernels
