// Fill, zero and copy of the SSE level: fixed sizes decide when to stream past the caches.

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/MemorySimd.h"

namespace SignalKernels {

namespace {

// Streaming stores pay off only once a run no longer fits the caches; below 1 MiB the results are
// wanted in the cache by the next kernel, and streaming them out made fills and copies of 8 to
// 256 KiB several times slower.
constexpr std::int32_t kStreamFillFromFloats = 262144;
constexpr std::int32_t kBlockedCopyFromFloats = 262144;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kBlockedCopyMinBytes = 20480;

constexpr CopyStrategy kInCacheCopy{
    .streamFromBytes = SIZE_MAX, .touchStride = 0, .misalignedLoad = MisalignedLoad::Unaligned};

// Brings a block toward the processor: its first and last byte of every page read, and a
// non-temporal prefetch every 32 bytes.
void PrefetchBlock_Sse(const std::uint8_t* p, std::size_t bytes) {
  while (bytes > 0) {
    const std::size_t part = std::min(bytes, kPageBytes);
    TouchSource(p, 1, 1);
    TouchSource(p + part - 1, 1, 1);
    for (std::size_t k = 0; k < part; k += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(p + k), _MM_HINT_NTA);
    }
    p += part;
    bytes -= part;
  }
}

void CopyBlocked(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes) {
  const std::size_t head = std::min(bytes, BytesToBoundary(d, 8));
  for (std::size_t i = 0; i < head; ++i) d[i] = s[i];
  s += head;
  d += head;
  bytes -= head;
  if (bytes < kBlockedCopyMinBytes) {
    CopyStreamingRange(s, d, bytes);
    return;
  }
  const std::size_t toPage = kPageBytes - ((Address(s) & ~std::uintptr_t{7}) & (kPageBytes - 1));
  CopyStreamingRange(s, d, toPage);
  for (std::size_t i = toPage; i < bytes; i += kPageBytes) {
    const std::size_t part = std::min(kPageBytes, bytes - i);
    if (part == kPageBytes) PrefetchBlock_Sse(s + i, part);
    CopyStreamingRange(s + i, d + i, part);
  }
}

}  // namespace

KernelStatus VecFill_Sse(float value, float* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != kStatusOk) return s;
  FillPattern(reinterpret_cast<std::uint8_t*>(dst), static_cast<std::size_t>(length) * 4,
              std::bit_cast<std::uint32_t>(value), length >= kStreamFillFromFloats);
  return kStatusOk;
}

void ZeroBytes_Sse(void* dst, std::int32_t byteCount) {
  ZeroRun(static_cast<std::uint8_t*>(dst), static_cast<std::size_t>(byteCount), false);
}

void ZeroBytesStream_Sse(void* dst, std::int32_t byteCount) {
  ZeroRun(static_cast<std::uint8_t*>(dst), static_cast<std::size_t>(byteCount), true);
}

KernelStatus VecZero_Sse(float* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != kStatusOk) return s;
  ZeroRun(reinterpret_cast<std::uint8_t*>(dst), static_cast<std::size_t>(length) * 4,
          length >= kStreamFillFromFloats);
  return kStatusOk;
}

void CopyBytes_Sse(const void* src, void* dst, std::int32_t byteCount) {
  CopyBytesWithCache<kInCacheCopy>(src, dst, static_cast<std::size_t>(byteCount), GivenCache{0});
}

void CopyBytesStream_Sse(const void* src, void* dst, std::int32_t byteCount) {
  CopyStreamingRange(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst),
                     static_cast<std::size_t>(byteCount));
}

void CopyBytesBlocked_Sse(const void* src, void* dst, std::int32_t byteCount) {
  CopyBlocked(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst),
              static_cast<std::size_t>(byteCount));
}

KernelStatus VecCopy_Sse(const float* src, float* dst, std::int32_t length) {
  if (const KernelStatus status = CheckPointersThenLength({src, dst}, length); status != 0) {
    return status;
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(src);
  auto* d = reinterpret_cast<std::uint8_t*>(dst);
  const std::size_t bytes = static_cast<std::size_t>(length) * 4;
  if (length < kBlockedCopyFromFloats) {
    CopyBytesWithCache<kInCacheCopy>(s, d, bytes, GivenCache{0});
  } else {
    CopyBlocked(s, d, bytes);
  }
  return kStatusOk;
}

}  // namespace SignalKernels
