// Cross-correlation of the Ssse3 level.

#include "analyzer/dsp/CorrelationDirect.h"
#include "analyzer/dsp/CrossCorrelate.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {
namespace {

// Connects the correlation templates to this level's FFT, copy and reversal routines, using float
// spectral products and region-wise direct sums.
struct Kernels {
  static constexpr int kLevel = kLevelSsse3;
  static constexpr auto Create = RealFftCreate_Ssse3;
  static constexpr auto Free = RealFftFree_Generic;
  static constexpr auto GetBufferSize = RealFftGetBufferSize_Ssse3;
  static constexpr auto Forward = RealFftForward_Ssse3;
  static constexpr auto Inverse = RealFftInverse_Ssse3;
  static constexpr auto Zero = VecZero_Ssse3;
  static constexpr auto Copy = VecCopy_Ssse3;
  static constexpr auto MulConj = PackedMulConj_Ssse3;
  static constexpr auto Reverse = VecReverseInPlace_Ssse3;
  // Signals of 100 and 400 samples take overlap-save here, since 400 is at least three times 100:
  // 512-point blocks each yield 413 of the 499 correlation indices, so a full window needs two.
  static constexpr auto CorrelateFft = CrossCorrelateFft_Ssse3;
  static constexpr auto DirectSums = DirectSumsByRegion;
};

}  // namespace

KernelStatus PackedMulConj_Ssse3(const float* src, float* srcdst, std::int32_t length) {
  return PackedMulConjImpl<float>(src, srcdst, length);
}

// Also defines the FFT and reversal functions that Kernels points to.
SIGNALKERNELS_DEFINE_CORRELATION_LEVEL(Ssse3, Kernels)

}  // namespace SignalKernels
