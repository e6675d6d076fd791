// The SSSE3 level; its element-wise kernels also serve the SSE4.1 level.

#include "analyzer/dsp/ArithmeticSimd.h"
#include "analyzer/dsp/DotRampSimd.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

// Expands the add, subtract, multiply and scale kernels from shared macros, with multiply the one
// given no thresholds, while the dot product and ramp hand their arguments to common entry
// functions and return the status unchanged.
SIGNAL_KERNELS_ADD_SUB_MEMBERS(Ssse3, kHighThresholds)
SIGNAL_KERNELS_MUL_MEMBERS(Ssse3)
SIGNAL_KERNELS_SCALE_MEMBERS(Ssse3, kHighThresholds)

KernelStatus VecDot_Ssse3(const float* first, const float* second, std::int32_t length,
                          float* result) {
  return DotEntry(first, second, length, result);
}

KernelStatus VecRamp_Ssse3(float* dst, std::int32_t length, float offset, float slope) {
  return RampEntry<8>(dst, length, offset, slope);
}

}  // namespace SignalKernels
