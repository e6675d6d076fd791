#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/MemorySimd.h"

namespace SignalKernels {

namespace {
// Streams from more than 128 KiB; misaligned sources by unaligned loads.
constexpr CopyStrategy kCopyStrategy{
    .streamFromBytes = 131073, .touchStride = 32, .misalignedLoad = MisalignedLoad::Unaligned};
}  // namespace

SIGNAL_KERNELS_MEMORY_MEMBERS(Sse2, kCopyStrategy)

}  // namespace SignalKernels
