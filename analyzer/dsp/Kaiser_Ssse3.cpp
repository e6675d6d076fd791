/*
 * Stamps out this level's exponential and Kaiser window from shared templates.
 */
#include "analyzer/dsp/KaiserSimd.h"
#include "analyzer/dsp/KaiserWindow.h"
#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels {

SIGNAL_KERNELS_KAISER_MEMBERS(Ssse3)

}  // namespace SignalKernels
