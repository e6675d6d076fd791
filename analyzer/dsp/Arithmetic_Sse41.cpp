// The SSE4.1 level: own scaling, dot product and ramp; element-wise kernels are the SSSE3 level's.

#include "analyzer/dsp/ArithmeticSimd.h"
#include "analyzer/dsp/DotRampSimd.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

SIGNAL_KERNELS_SCALE_MEMBERS(Sse41, kHighThresholds)

KernelStatus VecDot_Sse41(const float* first, const float* second, std::int32_t length,
                          float* result) {
  return DotEntry(first, second, length, result);
}

KernelStatus VecRamp_Sse41(float* dst, std::int32_t length, float offset, float slope) {
  return RampEntry<8>(dst, length, offset, slope);
}

}  // namespace SignalKernels
