// The real FFT of the Sse3 level: the vectorised passes compiled for its instruction set.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/RealFftSimd.h"

namespace SignalKernels {
namespace {

struct Kernels : FftLevels::Sse3 {
  static KernelStatus Scale(float value, float* data, std::int32_t length) {
    return VecScaleInPlace_Sse3(value, data, length);
  }
  static void ZeroBytes(void* dst, std::int32_t bytes) { ZeroBytes_Sse3(dst, bytes); }
  static void CopyBytes(const void* src, void* dst, std::int32_t bytes) {
    CopyBytes_Sse3(src, dst, bytes);
  }
};

}  // namespace

SIGNALKERNELS_DEFINE_SIMD_FFT_LEVEL(Sse3, Kernels)

}  // namespace SignalKernels
