// The real FFT of the Ssse3 level: the vectorised passes compiled for its instruction set.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSimd.h"

namespace SignalKernels {
namespace {

struct Kernels : FftLevels::Ssse3 {
  static KernelStatus Scale(float value, float* data, std::int32_t length) {
    return VecScaleInPlace_Ssse3(value, data, length);
  }
};

}  // namespace

SIGNALKERNELS_DEFINE_SIMD_FFT_LEVEL(Ssse3, Kernels)

}  // namespace SignalKernels
