#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

KernelStatus PackedToComplex_Sse2(const float* packed, float* complex, std::int32_t n) {
  return PackedToComplexSimd<6>(packed, complex, n, CopyBytes_Sse2);
}

KernelStatus PowerSpectrum_Sse2(const float* complex, float* power, std::int32_t count) {
  return PowerSpectrumSimd<PlainUnalignedLoad>(complex, power, count);
}

}  // namespace SignalKernels
