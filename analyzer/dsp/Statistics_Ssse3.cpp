// Prefetching sums and extrema; lane search in rounds of eight.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

namespace {
constexpr StatisticsLevel kLevel{.blockSumPrefetch = true,
                                 .extremaPrefetch = 128,
                                 .extremaSecondPrefetch = false,
                                 .laneSearchRound = 8,
                                 .peakHoldPrefetch = 0};
}  // namespace

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Ssse3, kLevel)
SIGNAL_KERNELS_STDDEV_PEAK_MEMBERS(Ssse3, kLevel)

}  // namespace SignalKernels
