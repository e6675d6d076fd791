/*
 * Defines the Sse41 spectrum kernels with eight-pair runs and SSE3 unaligned loads.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_SPECTRUM_MEMBERS(Sse41, 8, Sse3UnalignedLoad)

}  // namespace SignalKernels
