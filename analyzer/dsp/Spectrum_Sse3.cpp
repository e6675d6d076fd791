/*
 * Binds the shared spectrum kernels to the Sse3 level: eight pairs per mirrored run, Sse3 byte
 * copying and the SSE3 load for unaligned power input.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

KernelStatus PackedToComplex_Sse3(const float* packed, float* complex, std::int32_t n) {
  return PackedToComplexSimd<8>(packed, complex, n, CopyBytes_Sse3);
}

KernelStatus PowerSpectrum_Sse3(const float* complex, float* power, std::int32_t count) {
  return PowerSpectrumSimd<Sse3UnalignedLoad>(complex, power, count);
}

}  // namespace SignalKernels
