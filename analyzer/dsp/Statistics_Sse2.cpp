// The SSE2 level: no prefetching; short maximum searches in lanes, four elements per round.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

namespace {
constexpr StatisticsLevel kLevel{.blockSumPrefetch = false,
                                 .extremaPrefetch = 0,
                                 .extremaSecondPrefetch = false,
                                 .laneSearchRound = 4,
                                 .peakHoldPrefetch = 0};
}  // namespace

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Sse2, kLevel)
SIGNAL_KERNELS_STDDEV_PEAK_MEMBERS(Sse2, kLevel)

}  // namespace SignalKernels
