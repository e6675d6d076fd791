/*
 * Provides the SSE2 entry point for polar-to-Cartesian conversion by instantiating the shared
 * PolarEntry template with packed conversion.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/PolarSimd.h"

namespace SignalKernels {

KernelStatus PolarToCartesian_Sse2(const float* magnitude, const float* phase, float* re, float* im,
                                   std::int32_t length) {
  return PolarEntry<Conversion::Packed>(magnitude, phase, re, im, length);
}

}  // namespace SignalKernels
