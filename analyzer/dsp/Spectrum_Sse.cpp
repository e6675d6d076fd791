/*
 * Instantiates the shared power-spectrum kernel for the Sse level with the plain unaligned load.
 */
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/SpectrumSimd.h"

namespace SignalKernels {

KernelStatus PowerSpectrum_Sse(const float* complex, float* power, std::int32_t count) {
  return PowerSpectrumSimd<PlainUnalignedLoad>(complex, power, count);
}

}  // namespace SignalKernels
