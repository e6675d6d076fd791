#pragma once

// Fill, zero and copy below the dispatched VecFill and VecCopy: one member per level, called
// directly by code of the same level (the FFT, the spectrum conversions, the scaling kernels).

#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"
#include "analyzer/dsp/SimdLevel.h"

namespace SignalKernels {

// dst[0..length) = +0.0f; -8 for a null dst, -6 for length < 1.
using VecZeroFn = KernelStatus(float* dst, std::int32_t length);
VecZeroFn VecZero_Generic, VecZero_Sse, VecZero_Sse2, VecZero_Sse3, VecZero_Ssse3, VecZero_Sse41;

// Byte kernels: no checks; byteCount >= 1, valid pointers, any byte address. Source and
// destination of a copy are the same or do not overlap.
using ZeroBytesFn = void(void* dst, std::int32_t byteCount);
ZeroBytesFn ZeroBytes_Generic, ZeroBytes_Sse, ZeroBytesStream_Sse, ZeroBytes_Sse2, ZeroBytes_Sse3,
    ZeroBytes_Ssse3, ZeroBytes_Sse41;
using CopyBytesFn = void(const void* src, void* dst, std::int32_t byteCount);
CopyBytesFn CopyBytes_Generic, CopyBytes_Sse, CopyBytesStream_Sse, CopyBytesBlocked_Sse,
    CopyBytes_Sse2, CopyBytes_Sse3, CopyBytes_Ssse3, CopyBytes_Sse41;

// Levels 2 to 5 stream very long runs past the caches when the processor reports its largest
// cache. These variants take that size (0: unknown) instead of asking the processor, so that both
// strategies can be checked on any machine; the members above pass LargestCacheBytes().
using VecFillCacheFn = void(float value, float* dst, std::int32_t length, std::int64_t cacheBytes);
VecFillCacheFn VecFillCache_Sse2, VecFillCache_Sse3, VecFillCache_Ssse3, VecFillCache_Sse41;
using ZeroBytesCacheFn = void(void* dst, std::int32_t byteCount, std::int64_t cacheBytes);
ZeroBytesCacheFn ZeroBytesCache_Sse2, ZeroBytesCache_Sse3, ZeroBytesCache_Ssse3,
    ZeroBytesCache_Sse41;
using CopyBytesCacheFn = void(const void* src, void* dst, std::int32_t byteCount,
                              std::int64_t cacheBytes);
CopyBytesCacheFn CopyBytesCache_Sse2, CopyBytesCache_Sse3, CopyBytesCache_Ssse3,
    CopyBytesCache_Sse41;

// The largest second- or third-level cache named by the processor's leaf-2 descriptors that the
// descriptor table knows, in bytes; 0 when unknown (not "GenuineIntel", several leaf-2 calls
// needed, no descriptor bytes, or none in the table).
std::int64_t LargestCacheBytes();
std::int64_t LargestCacheBytes(const CpuidSource& cpu);

}  // namespace SignalKernels
