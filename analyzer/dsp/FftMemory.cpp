/*
 * Gets aligned memory by over-allocating through the hook table, rounding the address up to a
 * 32-byte boundary and keeping the raw pointer just below the returned block.
 */
#include <cstdlib>
#include <cstring>

#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels {

const KernelMemoryHooks kKernelMemoryHooks = {std::malloc, std::calloc, std::realloc, std::free};

namespace {

constexpr std::uintptr_t kAlignment = 32;
// Room for the raw address below the aligned block plus the alignment slack.
constexpr std::uint64_t kOverhead = sizeof(void*) + kAlignment - 1;

}  // namespace

void* AlignedAllocWide(std::uint64_t bytes) {
  // The upper bound keeps bytes + kOverhead from wrapping round to a small request.
  if (bytes == 0 || bytes > SIZE_MAX - kOverhead) {
    return nullptr;
  }
  void* raw = kKernelMemoryHooks.malloc(static_cast<std::size_t>(bytes + kOverhead));
  if (raw == nullptr) {
    return nullptr;
  }
  const auto rawAddress = reinterpret_cast<std::uintptr_t>(raw);
  // The result lies 8 to 39 bytes above raw with 8-byte pointers, so the saved pointer fits: raw
  // 4112 + 39 = 4151, rounded down to 4128.
  const std::uintptr_t aligned = (rawAddress + kOverhead) & ~(kAlignment - 1);
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(aligned);
}

void* AlignedAlloc(std::int32_t bytes) {
  if (bytes <= 0) {
    return nullptr;
  }
  return AlignedAllocWide(static_cast<std::uint64_t>(bytes));
}

float* AlignedAllocFloats(std::int32_t count) {
  if (count <= 0) {
    return nullptr;
  }
  // Widened before multiplying, so large counts don't wrap in 32 bits.
  return static_cast<float*>(AlignedAllocWide(static_cast<std::uint64_t>(count) * sizeof(float)));
}

void AlignedFree(void* block) {
  if (block == nullptr) {
    return;
  }
  void* raw = nullptr;
  // Valid only for blocks from the allocators above; other pointers have no raw address stored
  // there.
  std::memcpy(&raw, static_cast<std::uint8_t*>(block) - sizeof(void*), sizeof(void*));
  kKernelMemoryHooks.free(raw);
}

}  // namespace SignalKernels
