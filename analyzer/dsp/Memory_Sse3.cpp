/*
 * Builds the Sse3 fill, zero and copy entries from the shared SIMD kernels.
 */
#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/MemorySimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MEMORY_MEMBERS(Sse3, kCopySse3)

}  // namespace SignalKernels
