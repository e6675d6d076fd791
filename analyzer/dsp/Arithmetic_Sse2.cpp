// The SSE2 level: element-wise kernels at the lower thresholds, ramp in rounds of four.

#include "analyzer/dsp/ArithmeticSimd.h"
#include "analyzer/dsp/DotRampSimd.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

SIGNAL_KERNELS_ADD_SUB_MEMBERS(Sse2, kLowThresholds)
SIGNAL_KERNELS_MUL_MEMBERS(Sse2)
SIGNAL_KERNELS_SCALE_MEMBERS(Sse2, kLowThresholds)

KernelStatus VecDot_Sse2(const float* first, const float* second, std::int32_t length,
                         float* result) {
  return DotEntry(first, second, length, result);
}

KernelStatus VecRamp_Sse2(float* dst, std::int32_t length, float offset, float slope) {
  return RampEntry<4>(dst, length, offset, slope);
}

}  // namespace SignalKernels
