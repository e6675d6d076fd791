// The SSE3 level: higher thresholds; product kernels are the SSE2 level's; LDDQU for misaligned
// dot-product operands.

#include "analyzer/dsp/ArithmeticSimd.h"
#include "analyzer/dsp/DotRampSimd.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

SIGNAL_KERNELS_ADD_SUB_MEMBERS(Sse3, kHighThresholds)
SIGNAL_KERNELS_SCALE_MEMBERS(Sse3, kHighThresholds)

KernelStatus VecDot_Sse3(const float* first, const float* second, std::int32_t length,
                         float* result) {
  return DotEntry(first, second, length, result);
}

KernelStatus VecRamp_Sse3(float* dst, std::int32_t length, float offset, float slope) {
  return RampEntry<8>(dst, length, offset, slope);
}

}  // namespace SignalKernels
