// Fill, zero and copy of the generic level: plain 32-bit moves, eight per round.

#include <cstddef>
#include <cstring>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

namespace {

// Going through memcpy permits any address and element type; CopyRange relies on this, since its
// source may stay misaligned.
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline bool Aligned4(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0; }

// Byte counts are kept wide so that vectors above 2^29 floats do not overflow.
void ZeroRange(void* dst, std::size_t byteCount) {
  auto* d = static_cast<std::uint8_t*>(dst);
  std::size_t i = 0;
  // Single bytes bring the destination to a 4-byte boundary. With an address ending in 1 and 40
  // bytes, this writes 3, the rounds 32 and the tail 5.
  for (; i < byteCount && !Aligned4(d + i); ++i) d[i] = 0;
  for (; i + 32 <= byteCount; i += 32) {
    for (int k = 0; k < 32; k += 4) Store32(d + i + k, 0);
  }
  for (; i < byteCount; ++i) d[i] = 0;
}

// Works upward from the lowest address, so overlapping ranges copy correctly only if dst is not
// above src; otherwise later reads would meet bytes already overwritten.
void CopyRange(const void* src, void* dst, std::size_t byteCount) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  std::size_t i = 0;
  for (; i < byteCount && !Aligned4(d + i); ++i) d[i] = s[i];
  for (; i + 32 <= byteCount; i += 32) {
    for (int k = 0; k < 32; k += 8) {
      const std::uint32_t low = Load32(s + i + k), high = Load32(s + i + k + 4);
      Store32(d + i + k, low);
      Store32(d + i + k + 4, high);
    }
  }
  for (; i < byteCount; ++i) d[i] = s[i];
}

}  // namespace

KernelStatus VecFill_Generic(float value, float* dst, std::int32_t length) {
  if (const KernelStatus status = CheckPointersThenLength({dst}, length); status != kStatusOk)
    return status;
  // The float's bits are stored unchanged, so a negative zero keeps its sign.
  std::uint32_t pattern;
  std::memcpy(&pattern, &value, 4);
  auto* d = reinterpret_cast<std::uint8_t*>(dst);
  std::size_t i = 0;
  const auto n = static_cast<std::size_t>(length);
  // Here i counts floats, hence the factor 4 in the addresses: a length of 11 takes one round of
  // eight, then three single stores.
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) Store32(d + 4 * (i + k), pattern);
  }
  for (; i < n; ++i) Store32(d + 4 * i, pattern);
  return kStatusOk;
}

// The count is not checked: zero writes nothing, but a negative one would convert to a huge
// size_t.
void ZeroBytes_Generic(void* dst, std::int32_t byteCount) { ZeroRange(dst, byteCount); }

void CopyBytes_Generic(const void* src, void* dst, std::int32_t byteCount) {
  CopyRange(src, dst, byteCount);
}

KernelStatus VecZero_Generic(float* dst, std::int32_t length) {
  if (const KernelStatus status = CheckPointersThenLength({dst}, length); status != kStatusOk)
    return status;
  // All-zero bytes represent 0.0f, so the byte routine serves floats too.
  ZeroRange(dst, static_cast<std::size_t>(length) * 4);
  return kStatusOk;
}

KernelStatus VecCopy_Generic(const float* src, float* dst, std::int32_t length) {
  if (const KernelStatus status = CheckPointersThenLength({src, dst}, length);
      status != kStatusOk) {
    return status;
  }
  CopyRange(src, dst, static_cast<std::size_t>(length) * 4);
  return kStatusOk;
}

}  // namespace SignalKernels
