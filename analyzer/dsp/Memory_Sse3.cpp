#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/MemorySimd.h"

namespace SignalKernels {

namespace {
// Streams from 512 KiB; misaligned sources by LDDQU.
constexpr CopyStrategy kCopyStrategy{
    .streamFromBytes = 524288, .touchStride = 64, .misalignedLoad = MisalignedLoad::Lddqu};
}  // namespace

SIGNAL_KERNELS_MEMORY_MEMBERS(Sse3, kCopyStrategy)

}  // namespace SignalKernels
