/*
 * Expands both macros for Sse41 with kStatisticsFromSsse3 rather than settings of its own.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Sse41, kStatisticsFromSsse3)
SIGNAL_KERNELS_STDDEV_PEAK_MEMBERS(Sse41, kStatisticsFromSsse3)

}  // namespace SignalKernels
