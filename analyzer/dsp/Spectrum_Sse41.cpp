#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

KernelStatus PackedToComplex_Sse41(const float* packed, float* complex, std::int32_t n) {
  return PackedToComplexSimd<8>(packed, complex, n, CopyBytes_Sse41);
}

KernelStatus PowerSpectrum_Sse41(const float* complex, float* power, std::int32_t count) {
  return PowerSpectrumSimd<Sse3UnalignedLoad>(complex, power, count);
}

}  // namespace SignalKernels
