// The SSE level: prefetching sums and extrema; short maximum searches are scalar.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/StatisticsSimd.h"

namespace SignalKernels {

namespace {
constexpr StatisticsLevel kLevel{.blockSumPrefetch = true,
                                 .extremaPrefetch = 128,
                                 .extremaSecondPrefetch = true,
                                 .laneSearchRound = 0,
                                 .peakHoldPrefetch = 0};
}  // namespace

SIGNAL_KERNELS_MEAN_EXTREMA_MEMBERS(Sse, kLevel)

}  // namespace SignalKernels
