#pragma once

// The specification block of one real FFT size and the internal entries of the FFT family that
// have no dispatch table (members of one level call the members of the same level directly).

#include <cstddef>
#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {

// Scaling flags: exactly one of them.
constexpr std::int32_t kFftScaleForward = 1;
constexpr std::int32_t kFftScaleInverse = 2;
constexpr std::int32_t kFftScaleSqrt = 4;
constexpr std::int32_t kFftScaleNone = 8;

constexpr std::int32_t kRealFftSpecTag = 6;
constexpr std::int32_t kRealFftSpecHeaderBytes = 84;
constexpr std::int32_t kFftMaxOrder = 30;
constexpr int kFftPlanDepths = 3;

// The header of 21 32-bit words at the start of the block. The tables follow in the same block;
// they are named by their offset from the block start in 4-byte words (0 = no table), so the
// header keeps its 84 bytes and every offset a caller can see, and a block of more than 4 GiB
// (orders from 29 on) is still addressed.
struct RealFftSpec {
  std::int32_t tag;
  std::int32_t order;
  std::int32_t scaleForward;
  std::int32_t scaleInverse;
  float scaleFactor;
  std::int32_t hint;
  std::int32_t workBytes;
  std::int32_t owned;
  std::int32_t reserved8;
  std::uint32_t bitRevTable;
  std::uint32_t radixTwiddles;
  std::uint32_t blockTwiddles;
  std::uint32_t reserved12;
  std::uint32_t realForwardTable;
  std::uint32_t realInverseTable;
  std::uint32_t depthRadixTwiddles[kFftPlanDepths];
  std::uint32_t depthTwiddles[kFftPlanDepths];
};
static_assert(sizeof(RealFftSpec) == kRealFftSpecHeaderBytes);

// Byte offset of a table inside its spec (what a 32-bit build would see as pointer - spec).
inline std::size_t SpecTableByteOffset(std::uint32_t wordOffset) {
  return static_cast<std::size_t>(wordOffset) * 4;
}
template <typename T>
T* SpecTable(const RealFftSpec* spec, std::uint32_t wordOffset) {
  auto* base = reinterpret_cast<const std::uint8_t*>(spec);
  return reinterpret_cast<T*>(const_cast<std::uint8_t*>(base) + SpecTableByteOffset(wordOffset));
}

// Memory of one spec, computed wide: from order 28 on the block needs more than 2^31 bytes.
struct RealFftSizes {
  std::uint64_t specBytes = 0;
  std::uint64_t initBytes = 0;
  std::uint64_t workBytes = 0;
};

// The library's aligned allocator: every block it hands out starts on a 32-byte boundary and
// goes back through AlignedFree. The raw address is kept in the 8 bytes below the block.
struct KernelMemoryHooks {
  void* (*malloc)(std::size_t);
  void* (*calloc)(std::size_t, std::size_t);
  void* (*realloc)(void*, std::size_t);
  void (*free)(void*);
};
extern const KernelMemoryHooks kKernelMemoryHooks;

void* AlignedAlloc(std::int32_t bytes);
float* AlignedAllocFloats(std::int32_t count);
void* AlignedAllocWide(std::uint64_t bytes);
void AlignedFree(void* block);

// Per-level members without a dispatch table. L is one of Generic, Sse, Sse2, Sse3, Ssse3, Sse41.
#define SIGNALKERNELS_DECLARE_FFT_LEVEL(L)                                                        \
  KernelStatus RealFftGetSize_##L(std::int32_t order, std::int32_t flag, std::int32_t hint,       \
                                  std::int32_t* specBytes, std::int32_t* initBytes,               \
                                  std::int32_t* workBytes);                                       \
  KernelStatus RealFftGetSizeWide_##L(std::int32_t order, std::int32_t flag, RealFftSizes* sizes); \
  KernelStatus RealFftInit_##L(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,      \
                               std::int32_t hint, std::uint8_t* specMem, std::uint8_t* initBuf);  \
  KernelStatus RealFftGetBufferSize_##L(const RealFftSpec* spec, std::int32_t* bytes);            \
  KernelStatus RealFftInverse_##L(const float* src, float* dst, const RealFftSpec* spec,          \
                                  std::uint8_t* workBuffer);                                      \
  KernelStatus FftZeroInit_##L(void* dst, std::int32_t bytes);                                    \
  KernelStatus CrossCorrelateFft_##L(const float* s1, std::int32_t n1, const float* s2,           \
                                     std::int32_t n2, float* dst, std::int32_t dstLength,         \
                                     std::int32_t firstIndex);                                    \
  KernelStatus PackedMulConj_##L(const float* src, float* srcdst, std::int32_t length);           \
  KernelStatus VecReverseInPlace_##L(float* srcdst, std::int32_t length);

SIGNALKERNELS_DECLARE_FFT_LEVEL(Generic)
SIGNALKERNELS_DECLARE_FFT_LEVEL(Sse)
SIGNALKERNELS_DECLARE_FFT_LEVEL(Sse2)
SIGNALKERNELS_DECLARE_FFT_LEVEL(Sse3)
SIGNALKERNELS_DECLARE_FFT_LEVEL(Ssse3)
SIGNALKERNELS_DECLARE_FFT_LEVEL(Sse41)
#undef SIGNALKERNELS_DECLARE_FFT_LEVEL

// The members of every level that have no dispatch table, for the cross-correlation of a level
// and for tests, indexed by level.
struct RealFftLevelMembers {
  decltype(&RealFftGetSize_Generic) getSize;
  decltype(&RealFftGetSizeWide_Generic) getSizeWide;
  decltype(&RealFftInit_Generic) init;
  decltype(&RealFftGetBufferSize_Generic) getBufferSize;
  decltype(&RealFftInverse_Generic) inverse;
  decltype(&FftZeroInit_Generic) zeroInit;
  decltype(&CrossCorrelateFft_Generic) crossCorrelateFft;
  decltype(&PackedMulConj_Generic) packedMulConj;
  decltype(&VecReverseInPlace_Generic) reverseInPlace;
};
extern const RealFftLevelMembers kRealFftLevelMembers[6];

// The quarter-wave sine table of sine order 10 that specs of order 10 and below read.
constexpr int kFftStaticSineOrder = 10;
extern const float kFftSineTable[257];

}  // namespace SignalKernels
