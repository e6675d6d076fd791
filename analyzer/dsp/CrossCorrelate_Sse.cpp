// Cross-correlation of the Sse level.

#include "analyzer/dsp/CorrelationDirect.h"
#include "analyzer/dsp/CrossCorrelate.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {
namespace {

// Supplies the correlation templates with this level's own FFT and vector routines, splitting
// direct sums by overlap region while keeping double for the spectral products.
struct Kernels {
  static constexpr int kLevel = kLevelSse;
  static constexpr auto Create = RealFftCreate_Sse;
  static constexpr auto Free = RealFftFree_Sse;
  static constexpr auto GetBufferSize = RealFftGetBufferSize_Sse;
  static constexpr auto Forward = RealFftForward_Sse;
  static constexpr auto Inverse = RealFftInverse_Sse;
  static constexpr auto Zero = VecZero_Sse;
  static constexpr auto Copy = VecCopy_Sse;
  static constexpr auto MulConj = PackedMulConj_Sse;
  static constexpr auto Reverse = VecReverseInPlace_Sse;
  static constexpr auto CorrelateFft = CrossCorrelateFft_Sse;
  static constexpr auto DirectSums = DirectSumsByRegion;
};

}  // namespace

// The order of arguments matters because srcdst is the conjugated factor: a src bin of 1+2i and a
// srcdst bin of 3+4i leave 11+2i in srcdst.
KernelStatus PackedMulConj_Sse(const float* src, float* srcdst, std::int32_t length) {
  return PackedMulConjImpl<double>(src, srcdst, length);
}

SIGNALKERNELS_DEFINE_CORRELATION_LEVEL(Sse, Kernels)

}  // namespace SignalKernels
