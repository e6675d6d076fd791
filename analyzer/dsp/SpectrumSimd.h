#pragma once

// Spectrum kernels shared by the SIMD levels. Each level's translation unit includes this header
// and compiles its own copy for its instruction set; the anonymous namespace keeps the copies
// apart, so the linker can never hand one level's instructions to another.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {
namespace {

inline bool IsAligned16(const void* address) {
  return (reinterpret_cast<std::uintptr_t>(address) & 15u) == 0;
}

// Unaligned loads of levels 1 and 2: the plain unaligned move.
struct PlainUnalignedLoad {
  static __m128 Load(const float* from) { return _mm_loadu_ps(from); }
};

#ifdef __SSE3__
// Unaligned loads of levels 3 to 5: the SSE3 load that does not split across cache lines.
struct Sse3UnalignedLoad {
  static __m128 Load(const float* from) {
    return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(from)));
  }
};
#endif

// re^2 + im^2 in single precision: each square rounded to float, then their sum.
template <typename UnalignedLoad>
KernelStatus PowerSpectrumSimd(const float* complex, float* power, std::int32_t count) {
  if (complex == nullptr || power == nullptr) return kStatusNullPointer;
  if (count <= 0) return kStatusBadSize;
  const bool aligned = IsAligned16(complex) && IsAligned16(power);
  std::int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const float* from = complex + 2 * k;
    // All sixteen floats are read before anything is written: power may start at complex.
    const __m128 v0 = aligned ? _mm_load_ps(from) : UnalignedLoad::Load(from);
    const __m128 v1 = aligned ? _mm_load_ps(from + 4) : UnalignedLoad::Load(from + 4);
    const __m128 v2 = aligned ? _mm_load_ps(from + 8) : UnalignedLoad::Load(from + 8);
    const __m128 v3 = aligned ? _mm_load_ps(from + 12) : UnalignedLoad::Load(from + 12);
    const __m128 reLow = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 imLow = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 reHigh = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 imHigh = _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 low = _mm_add_ps(_mm_mul_ps(reLow, reLow), _mm_mul_ps(imLow, imLow));
    const __m128 high = _mm_add_ps(_mm_mul_ps(reHigh, reHigh), _mm_mul_ps(imHigh, imHigh));
    if (aligned) {
      _mm_store_ps(power + k, low);
      _mm_store_ps(power + k + 4, high);
    } else {
      _mm_storeu_ps(power + k, low);
      _mm_storeu_ps(power + k + 4, high);
    }
  }
  for (; k < count; ++k) {
    const float re = complex[2 * k];
    const float im = complex[2 * k + 1];
    const float reSquared = re * re;
    const float imSquared = im * im;
    power[k] = reSquared + imSquared;
  }
  return kStatusOk;
}

inline void StoreConjugatePair(const float* pair, float* out) {
  std::uint32_t bits[2];
  std::memcpy(bits, pair, sizeof bits);
  bits[1] ^= 0x80000000u;
  std::memcpy(out, bits, sizeof bits);
}

// Writes the upper half X[n-mirrored] .. X[n-1]: the packed pairs (Rk, Ik) read from k = mirrored
// down to 1, written forward with the imaginary sign bit inverted. Aligned stores cover runs of
// pairsPerRun pairs once the destination reaches a 16-byte boundary.
template <int kPairsPerRun>
void WriteMirroredConjugates(const float* packed, float* out, std::int32_t mirrored) {
  static_assert(kPairsPerRun % 2 == 0, "a run is made of whole 16-byte stores");
  std::int32_t k = mirrored;
  if ((reinterpret_cast<std::uintptr_t>(out) & 7u) == 0) {
    if (!IsAligned16(out) && k >= 1) {
      StoreConjugatePair(packed + 2 * k - 1, out);
      out += 2;
      --k;
    }
    const __m128 imaginarySigns = _mm_castsi128_ps(
        _mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    for (; k >= kPairsPerRun; k -= kPairsPerRun) {
      for (int pair = 0; pair < kPairsPerRun; pair += 2) {
        // (R(k-1), I(k-1), Rk, Ik) -> (Rk, -Ik, R(k-1), -I(k-1))
        const __m128 two = _mm_loadu_ps(packed + 2 * (k - pair - 1) - 1);
        const __m128 swapped = _mm_shuffle_ps(two, two, _MM_SHUFFLE(1, 0, 3, 2));
        _mm_store_ps(out, _mm_xor_ps(swapped, imaginarySigns));
        out += 4;
      }
    }
  }
  for (; k >= 1; --k) {
    StoreConjugatePair(packed + 2 * k - 1, out);
    out += 2;
  }
}

// Levels 2 to 5: the lower half is a byte copy of the packed pairs, the upper half the reversing
// kernel.
template <int kPairsPerRun>
KernelStatus PackedToComplexSimd(const float* packed, float* complex, std::int32_t n,
                                 void (*copyBytes)(const void*, void*, std::int32_t)) {
  if (packed == nullptr || complex == nullptr) return kStatusNullPointer;
  if (n <= 0) return kStatusBadSize;
  std::memcpy(&complex[0], &packed[0], sizeof(float));
  complex[1] = 0.0f;
  const std::int32_t mirrored = (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2;
  if (n % 2 == 0) {
    std::memcpy(&complex[n], &packed[n - 1], sizeof(float));
    complex[n + 1] = 0.0f;
  }
  if (mirrored >= 1) {
    // The byte count of the copy is a 32-bit value; copy the largest spectra in slices.
    constexpr std::int32_t kPairsPerSlice = 1 << 27;
    for (std::int32_t first = 1; first <= mirrored; first += kPairsPerSlice) {
      const std::int32_t pairs = std::min(kPairsPerSlice, mirrored - first + 1);
      copyBytes(packed + 2 * first - 1, complex + 2 * first, pairs * 8);
    }
    WriteMirroredConjugates<kPairsPerRun>(packed, complex + 2 * (n - mirrored), mirrored);
  }
  return kStatusOk;
}

}  // namespace

// The members of one level from 2 up: its file names the level, the pairs per aligned run of the
// reversing kernel and the unaligned load of the power spectrum.
#define SIGNAL_KERNELS_SPECTRUM_MEMBERS(Level, PairsPerRun, UnalignedLoad)                         \
  KernelStatus PackedToComplex_##Level(const float* packed, float* complex, std::int32_t n) {      \
    return PackedToComplexSimd<PairsPerRun>(packed, complex, n, CopyBytes_##Level);                \
  }                                                                                                \
  KernelStatus PowerSpectrum_##Level(const float* complex, float* power, std::int32_t count) {     \
    return PowerSpectrumSimd<UnalignedLoad>(complex, power, count);                                \
  }

}  // namespace SignalKernels
