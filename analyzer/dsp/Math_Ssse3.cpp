/*
 * Expands the shared macro for this level, with the same truncation policy as Sse2.
 */
#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MATH_MEMBERS(Ssse3, TruncateByConversion)

}  // namespace SignalKernels
