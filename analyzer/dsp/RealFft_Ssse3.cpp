// The real FFT of the Ssse3 level: the vectorised passes compiled for its instruction set.

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/RealFftSimd.h"

namespace SignalKernels {
namespace {

struct Kernels : FftLevels::Ssse3 {
  static KernelStatus Scale(float value, float* data, std::int32_t length) {
    return VecScaleInPlace_Ssse3(value, data, length);
  }
  static void ZeroBytes(void* dst, std::int32_t bytes) { ZeroBytes_Ssse3(dst, bytes); }
  static void CopyBytes(const void* src, void* dst, std::int32_t bytes) {
    CopyBytes_Ssse3(src, dst, bytes);
  }
};

}  // namespace

SIGNALKERNELS_DEFINE_SIMD_FFT_LEVEL(Ssse3, Kernels)

}  // namespace SignalKernels
