/*
 * Expands the shared macro into this level's math members, truncating through
 * TruncateByConversion.
 */
#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MATH_MEMBERS(Sse2, TruncateByConversion)

}  // namespace SignalKernels
