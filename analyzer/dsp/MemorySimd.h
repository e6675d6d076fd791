#pragma once

// Fill, zero and copy kernels of the SIMD levels. Each level's file includes this header and
// instantiates the kernels with its own strategy; everything here has internal linkage, so every
// level keeps its own copy compiled for its own instruction set. Only SSE moves are used unless a
// strategy asks for a later instruction (LDDQU, PALIGNR).
//
// Every kernel writes exactly the bytes of its range: heads and tails are done by unaligned or
// overlapping moves of bytes that belong to the range, never by wider stores past its ends.

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analyzer/dsp/Memory.h"

namespace SignalKernels {
namespace {

enum class MisalignedLoad { Unaligned, Lddqu, AlignPairs };

struct CopyStrategy {
  std::size_t streamFromBytes;  // remaining bytes from which the streaming test is made
  std::size_t touchStride;      // streaming: one byte read per stride to warm the source
  MisalignedLoad misalignedLoad;
};

constexpr std::size_t kStreamChunkBytes = 262144;

// The copy strategies of levels 2 to 5: from which size to stream, and how to read a source that
// is not 16-byte aligned.
constexpr CopyStrategy kCopySse2{
    .streamFromBytes = 131073, .touchStride = 32, .misalignedLoad = MisalignedLoad::Unaligned};
constexpr CopyStrategy kCopySse3{
    .streamFromBytes = 524288, .touchStride = 64, .misalignedLoad = MisalignedLoad::Lddqu};
constexpr CopyStrategy kCopyFromSsse3{
    .streamFromBytes = 1048576, .touchStride = 64, .misalignedLoad = MisalignedLoad::AlignPairs};

inline std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline std::size_t BytesToBoundary(const void* p, std::size_t boundary) {
  return (boundary - (Address(p) & (boundary - 1))) & (boundary - 1);
}
inline bool IsAligned(const void* p, std::size_t boundary) {
  return (Address(p) & (boundary - 1)) == 0;
}

inline __m128 LoadU(const std::uint8_t* p) {
  return _mm_loadu_ps(reinterpret_cast<const float*>(p));
}
inline __m128 LoadA(const std::uint8_t* p) {
  return _mm_load_ps(reinterpret_cast<const float*>(p));
}
inline void StoreU(std::uint8_t* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
inline void StoreA(std::uint8_t* p, __m128 v) { _mm_store_ps(reinterpret_cast<float*>(p), v); }
inline void StoreNT(std::uint8_t* p, __m128 v) { _mm_stream_ps(reinterpret_cast<float*>(p), v); }

inline __m128 Broadcast(std::uint32_t bits) { return _mm_set1_ps(std::bit_cast<float>(bits)); }

// The 4-byte pattern as seen from an address shift bytes further on.
inline std::uint32_t PatternAt(std::uint32_t pattern, std::size_t shift) {
  return std::rotr(pattern, static_cast<int>(8 * (shift & 3)));
}

template <typename T>
inline void Put(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <typename T>
inline T Get(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Fewer than 16 bytes, by overlapping moves inside the range.
inline void ZeroSmall(std::uint8_t* d, std::size_t n) {
  if (n >= 8) {
    Put<std::uint64_t>(d, 0);
    Put<std::uint64_t>(d + n - 8, 0);
  } else if (n >= 4) {
    Put<std::uint32_t>(d, 0);
    Put<std::uint32_t>(d + n - 4, 0);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = 0;
  }
}

inline void CopySmall(const std::uint8_t* s, std::uint8_t* d, std::size_t n) {
  if (n >= 8) {
    const auto head = Get<std::uint64_t>(s), tail = Get<std::uint64_t>(s + n - 8);
    Put(d, head);
    Put(d + n - 8, tail);
  } else if (n >= 4) {
    const auto head = Get<std::uint32_t>(s), tail = Get<std::uint32_t>(s + n - 4);
    Put(d, head);
    Put(d + n - 4, tail);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// Writes a repeating 4-byte pattern (as seen from d) over at least 16 bytes: the first and the
// last 16 bytes unaligned, everything between by aligned (or non-temporal) stores in 64-byte
// rounds. Streaming stores are followed by a store fence.
template <bool Stream>
inline void PatternRun(std::uint8_t* d, std::size_t bytes, std::uint32_t pattern) {
  const __m128 atStart = Broadcast(pattern);
  StoreU(d, atStart);
  std::size_t i = BytesToBoundary(d, 16);
  const __m128 aligned = Broadcast(PatternAt(pattern, i));
  auto store = [](std::uint8_t* p, __m128 v) {
    if constexpr (Stream) {
      StoreNT(p, v);
    } else {
      StoreA(p, v);
    }
  };
  for (; i + 64 <= bytes; i += 64) {
    store(d + i, aligned);
    store(d + i + 16, aligned);
    store(d + i + 32, aligned);
    store(d + i + 48, aligned);
  }
  for (; i + 16 <= bytes; i += 16) store(d + i, aligned);
  if constexpr (Stream) _mm_sfence();
  // The last 16 bytes start a multiple of 4 bytes after d, so they see the pattern as d does.
  StoreU(d + bytes - 16, Broadcast(PatternAt(pattern, bytes - 16)));
}

inline void FillPattern(std::uint8_t* d, std::size_t bytes, std::uint32_t pattern, bool stream) {
  if (bytes < 16) {
    for (std::size_t i = 0; i < bytes; i += 4) Put(d + i, pattern);
  } else if (stream) {
    PatternRun<true>(d, bytes, pattern);
  } else {
    PatternRun<false>(d, bytes, pattern);
  }
}

inline void ZeroRun(std::uint8_t* d, std::size_t bytes, bool stream) {
  if (bytes < 16) {
    ZeroSmall(d, bytes);
  } else if (stream) {
    PatternRun<true>(d, bytes, 0);
  } else {
    PatternRun<false>(d, bytes, 0);
  }
}

// Reads one byte per stride so that the source is on its way into the caches before the
// streaming stores start.
inline void TouchSource(const std::uint8_t* s, std::size_t bytes, std::size_t stride) {
  std::uint8_t sink = 0;
  for (std::size_t k = 0; k < bytes; k += stride) sink ^= s[k];
  asm volatile("" : : "r"(sink));
}

template <typename LoadFn, typename StoreFn>
inline std::size_t CopyForward(const std::uint8_t* s, std::uint8_t* d, std::size_t i,
                               std::size_t end, LoadFn load, StoreFn store) {
  for (; i + 64 <= end; i += 64) {
    const __m128 a = load(s + i), b = load(s + i + 16), c = load(s + i + 32), e = load(s + i + 48);
    store(d + i, a);
    store(d + i + 16, b);
    store(d + i + 32, c);
    store(d + i + 48, e);
  }
  for (; i + 16 <= end; i += 16) store(d + i, load(s + i));
  return i;
}

inline __m128 LoadLddqu(const std::uint8_t* p) {
#ifdef __SSE3__
  return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)));
#else
  return LoadU(p);
#endif
}

#ifdef __SSSE3__
// Source 4, 8 or 12 bytes past a 16-byte boundary: aligned loads shifted together in pairs.
// Stops where the next aligned load would reach past the source range and returns the position.
template <int Offset>
inline std::size_t CopyAlignedPairs(const std::uint8_t* s, std::uint8_t* d, std::size_t i,
                                    std::size_t end) {
  const std::uint8_t* base = s + i - Offset;  // 16-byte aligned
  __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
  for (; i + 32 - Offset <= end; i += 16, base += 16) {
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_alignr_epi8(high, low, Offset));
    low = high;
  }
  return i;
}
#endif

// Copies the part [i, end) whose destination is 16-byte aligned, choosing loads by the source's
// alignment as the strategy says.
template <const CopyStrategy& Strategy>
inline void CopyAlignedDestination(const std::uint8_t* s, std::uint8_t* d, std::size_t i,
                                   std::size_t end) {
  const std::size_t sourceOffset = Address(s + i) & 15;
  if (sourceOffset == 0) {
    CopyForward(s, d, i, end, LoadA, StoreA);
    return;
  }
#ifdef __SSSE3__
  if constexpr (Strategy.misalignedLoad == MisalignedLoad::AlignPairs) {
    switch (sourceOffset) {
      case 4:
        i = CopyAlignedPairs<4>(s, d, i, end);
        break;
      case 8:
        i = CopyAlignedPairs<8>(s, d, i, end);
        break;
      case 12:
        i = CopyAlignedPairs<12>(s, d, i, end);
        break;
      default:
        break;
    }
  }
#endif
  if constexpr (Strategy.misalignedLoad == MisalignedLoad::Unaligned) {
    CopyForward(s, d, i, end, LoadU, StoreA);
  } else {
    CopyForward(s, d, i, end, LoadLddqu, StoreA);
  }
}

// Streams [i, end) (destination aligned) in chunks, warming each chunk's source first when a
// stride is given; ends with a store fence.
inline void CopyStreaming(const std::uint8_t* s, std::uint8_t* d, std::size_t i, std::size_t end,
                          std::size_t touchStride) {
  while (i + 16 <= end) {
    const std::size_t chunkEnd = std::min(end, i + kStreamChunkBytes);
    if (touchStride != 0) TouchSource(s + i, chunkEnd - i, touchStride);
    i = CopyForward(s, d, i, chunkEnd, LoadU, StoreNT);
  }
  _mm_sfence();
}

// Copies any count with non-temporal stores for the aligned middle part.
inline void CopyStreamingRange(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes) {
  if (bytes < 16) {
    CopySmall(s, d, bytes);
    return;
  }
  const __m128 first = LoadU(s), last = LoadU(s + bytes - 16);
  StoreU(d, first);
  CopyStreaming(s, d, BytesToBoundary(d, 16), bytes, 0);
  StoreU(d + bytes - 16, last);
}

// Whether a run of this many bytes exceeds the given share of the largest cache; the cache is
// asked about only for runs long enough to matter. cacheBytes() gives 0 when it is unknown.
template <typename CacheQuery>
inline bool ExceedsCache(std::size_t bytes, std::size_t threshold, CacheQuery cacheBytes,
                         std::size_t divisor, bool strictly) {
  if (bytes < threshold) return false;
  const std::int64_t cache = cacheBytes();
  if (cache <= 0) return false;
  const std::size_t share = static_cast<std::size_t>(cache) / divisor;
  return strictly ? bytes > share : bytes >= share;
}

// Copies at least 16 bytes: the first and last 16 bytes unaligned, the rest to aligned
// destination addresses, streaming past the caches when the cache is known and exceeded.
template <const CopyStrategy& Strategy, typename CacheQuery>
inline void CopyRun(const std::uint8_t* s, std::uint8_t* d, std::size_t bytes,
                    CacheQuery cacheBytes) {
  const __m128 first = LoadU(s), last = LoadU(s + bytes - 16);
  StoreU(d, first);
  const std::size_t i = BytesToBoundary(d, 16);
  const bool stream = ExceedsCache(bytes - i, Strategy.streamFromBytes, cacheBytes, 2, false);
  if (stream) {
    CopyStreaming(s, d, i, bytes, Strategy.touchStride);
  } else {
    CopyAlignedDestination<Strategy>(s, d, i, bytes);
  }
  StoreU(d + bytes - 16, last);
}

template <const CopyStrategy& Strategy, typename CacheQuery>
inline void CopyBytesWithCache(const void* src, void* dst, std::size_t bytes,
                               CacheQuery cacheBytes) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  if (bytes < 16) {
    CopySmall(s, d, bytes);
  } else {
    CopyRun<Strategy>(s, d, bytes, cacheBytes);
  }
}

// Levels 2 to 5: stream fills of more than 262144 floats once the floats left after the head
// outnumber a quarter of the cache's bytes.
template <typename CacheQuery>
inline void FillWithCache(float value, float* dst, std::size_t length, CacheQuery cacheBytes) {
  auto* d = reinterpret_cast<std::uint8_t*>(dst);
  const std::size_t head = std::min(length, BytesToBoundary(d, 16) / 4);
  const bool stream = length > 262144 && ExceedsCache(length - head, 0, cacheBytes, 4, true);
  FillPattern(d, length * 4, std::bit_cast<std::uint32_t>(value), stream);
}

// Levels 2 to 5: stream zero runs of more than 512 KiB once the whole cache is exceeded.
template <typename CacheQuery>
inline void ZeroWithCache(void* dst, std::size_t bytes, CacheQuery cacheBytes) {
  auto* d = static_cast<std::uint8_t*>(dst);
  const std::size_t remaining = bytes - std::min(bytes, BytesToBoundary(d, 16));
  const bool stream = bytes > 524288 && ExceedsCache(remaining, 0, cacheBytes, 1, false);
  ZeroRun(d, bytes, stream);
}

// The cache size given by a caller, for the variants that take it as an argument.
struct GivenCache {
  std::int64_t bytes;
  std::int64_t operator()() const { return bytes; }
};

// The cache size this processor reports.
struct ProcessorCache {
  std::int64_t operator()() const { return LargestCacheBytes(); }
};

}  // namespace
}  // namespace SignalKernels

// The members of one of the levels 2 to 5, which share these kernels and differ in their copy
// strategy.
#define SIGNAL_KERNELS_MEMORY_MEMBERS(Level, Strategy)                                             \
  void VecFillCache_##Level(float value, float* dst, std::int32_t length,                          \
                            std::int64_t cacheBytes) {                                             \
    FillWithCache(value, dst, static_cast<std::size_t>(length), GivenCache{cacheBytes});           \
  }                                                                                                \
  KernelStatus VecFill_##Level(float value, float* dst, std::int32_t length) {                     \
    if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != kStatusOk) return s;   \
    FillWithCache(value, dst, static_cast<std::size_t>(length), ProcessorCache{});                 \
    return kStatusOk;                                                                              \
  }                                                                                                \
  void ZeroBytesCache_##Level(void* dst, std::int32_t byteCount, std::int64_t cacheBytes) {        \
    ZeroWithCache(dst, static_cast<std::size_t>(byteCount), GivenCache{cacheBytes});               \
  }                                                                                                \
  void ZeroBytes_##Level(void* dst, std::int32_t byteCount) {                                      \
    ZeroWithCache(dst, static_cast<std::size_t>(byteCount), ProcessorCache{});                     \
  }                                                                                                \
  KernelStatus VecZero_##Level(float* dst, std::int32_t length) {                                  \
    if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != kStatusOk) return s;   \
    ZeroWithCache(dst, static_cast<std::size_t>(length) * 4, ProcessorCache{});                    \
    return kStatusOk;                                                                              \
  }                                                                                                \
  void CopyBytesCache_##Level(const void* src, void* dst, std::int32_t byteCount,                  \
                              std::int64_t cacheBytes) {                                           \
    CopyBytesWithCache<Strategy>(src, dst, static_cast<std::size_t>(byteCount),                    \
                                 GivenCache{cacheBytes});                                          \
  }                                                                                                \
  void CopyBytes_##Level(const void* src, void* dst, std::int32_t byteCount) {                     \
    CopyBytesWithCache<Strategy>(src, dst, static_cast<std::size_t>(byteCount), ProcessorCache{}); \
  }                                                                                                \
  KernelStatus VecCopy_##Level(const float* src, float* dst, std::int32_t length) {                \
    if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != kStatusOk) {      \
      return s;                                                                                    \
    }                                                                                              \
    CopyBytesWithCache<Strategy>(src, dst, static_cast<std::size_t>(length) * 4,                   \
                                 ProcessorCache{});                                                \
    return kStatusOk;                                                                              \
  }
