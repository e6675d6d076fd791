/*
 * Defines the Sse2 spectrum kernels, with six pairs per mirrored run.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_SPECTRUM_MEMBERS(Sse2, 6, PlainUnalignedLoad)

}  // namespace SignalKernels
