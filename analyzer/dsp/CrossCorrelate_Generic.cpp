// Cross-correlation of the Generic level.

#include "analyzer/dsp/CorrelationDirect.h"
#include "analyzer/dsp/CrossCorrelate.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {
namespace {

// Binds the shared correlation templates to this level's FFT and vector routines; the entry point
// trims the lags to the overlap, then picks direct sums or the FFT from the trimmed length.
struct Kernels {
  static constexpr int kLevel = kLevelGeneric;
  static constexpr auto Create = RealFftCreate_Generic;
  static constexpr auto Free = RealFftFree_Generic;
  static constexpr auto GetBufferSize = RealFftGetBufferSize_Generic;
  static constexpr auto Forward = RealFftForward_Generic;
  static constexpr auto Inverse = RealFftInverse_Generic;
  static constexpr auto Zero = VecZero_Generic;
  static constexpr auto Copy = VecCopy_Generic;
  static constexpr auto MulConj = PackedMulConj_Generic;
  static constexpr auto Reverse = VecReverseInPlace_Generic;
  static constexpr auto CorrelateFft = CrossCorrelateFft_Generic;
  // Each lag is summed in double and rounded once. With 1000 lags and signals of 1000 and 383
  // samples the measure is 383, which still lands here; 384 samples would go to CorrelateFft.
  static constexpr auto DirectSums = DirectSumsWide;
};

}  // namespace

KernelStatus PackedMulConj_Generic(const float* src, float* srcdst, std::int32_t length) {
  return PackedMulConjImpl<double>(src, srcdst, length);
}

SIGNALKERNELS_DEFINE_CORRELATION_LEVEL(Generic, Kernels)

}  // namespace SignalKernels
