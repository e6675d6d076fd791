/*
 * Expands both macros with kStatisticsSse2, so deviation and peak hold join the extrema.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Sse2, kStatisticsSse2)
SIGNAL_KERNELS_STDDEV_PEAK_MEMBERS(Sse2, kStatisticsSse2)

}  // namespace SignalKernels
