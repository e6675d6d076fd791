/*
 * Expands the mean and extrema members alone; deviation and peak hold use Generic.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Sse, kStatisticsSse)

}  // namespace SignalKernels
