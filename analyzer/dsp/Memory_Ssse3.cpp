#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/MemorySimd.h"

namespace SignalKernels {

namespace {
// Streams from 1 MiB; 4-byte aligned sources by aligned loads shifted together (PALIGNR).
constexpr CopyStrategy kCopyStrategy{
    .streamFromBytes = 1048576, .touchStride = 64, .misalignedLoad = MisalignedLoad::AlignPairs};
}  // namespace

SIGNAL_KERNELS_MEMORY_MEMBERS(Ssse3, kCopyStrategy)

}  // namespace SignalKernels
