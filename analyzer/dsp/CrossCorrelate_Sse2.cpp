// Cross-correlation of the Sse2 level.

#include "analyzer/dsp/CorrelationDirect.h"
#include "analyzer/dsp/CrossCorrelate.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {
namespace {

// Plugs this level's routines into the correlation templates, with region-wise direct sums and
// with spectral products formed in float, not double.
struct Kernels {
  static constexpr int kLevel = kLevelSse2;
  static constexpr auto Create = RealFftCreate_Sse2;
  // CorrelationResources releases through this the spec that Create made, so the Generic free has
  // to suit specs from RealFftCreate_Sse2.
  static constexpr auto Free = RealFftFree_Generic;
  static constexpr auto GetBufferSize = RealFftGetBufferSize_Sse2;
  static constexpr auto Forward = RealFftForward_Sse2;
  static constexpr auto Inverse = RealFftInverse_Sse2;
  static constexpr auto Zero = VecZero_Sse2;
  static constexpr auto Copy = VecCopy_Sse2;
  static constexpr auto MulConj = PackedMulConj_Sse2;
  static constexpr auto Reverse = VecReverseInPlace_Sse2;
  static constexpr auto CorrelateFft = CrossCorrelateFft_Sse2;
  // For n1 = 5 and n2 = 3, lags -4 and -3 are the leading edge, -2 and -1 the plateau, 0 to 2 the
  // trailing edge.
  static constexpr auto DirectSums = DirectSumsByRegion;
};

}  // namespace

KernelStatus PackedMulConj_Sse2(const float* src, float* srcdst, std::int32_t length) {
  return PackedMulConjImpl<float>(src, srcdst, length);
}

SIGNALKERNELS_DEFINE_CORRELATION_LEVEL(Sse2, Kernels)

}  // namespace SignalKernels
