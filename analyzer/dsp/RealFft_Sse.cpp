// The real FFT of the Sse level: the vectorised passes compiled for its instruction set.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSimd.h"

namespace SignalKernels {
namespace {

struct Kernels : FftLevels::Sse {
  static KernelStatus Scale(float value, float* data, std::int32_t length) {
    return VecScaleInPlace_Sse(value, data, length);
  }
};

}  // namespace

SIGNALKERNELS_DEFINE_SIMD_FFT_LEVEL(Sse, Kernels)

KernelStatus RealFftFree_Sse(RealFftSpec* spec) { return FftFree(spec); }

}  // namespace SignalKernels
