/*
 * Scalar spectrum kernels: one expands a packed real-FFT spectrum into all n complex bins, the
 * other turns complex bins into powers.
 */
#include <bit>
#include <cstdint>

#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels {

namespace {

constexpr std::uint32_t kSignBit = 0x80000000u;

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void StoreBits(float* where, std::uint32_t bits) { *where = std::bit_cast<float>(bits); }

}  // namespace

KernelStatus PackedToComplex_Generic(const float* packed, float* complex, std::int32_t n) {
  if (packed == nullptr || complex == nullptr) return kStatusNullPointer;
  if (n <= 0) return kStatusBadSize;
  // Values travel as bit patterns so that NaN payloads survive and -Ik is a pure sign flip.
  StoreBits(&complex[0], Bits(packed[0]));
  complex[1] = 0.0f;
  // Counts the bins that have a conjugate partner: n = 8 gives 3 (bins 1 to 3 mirror to 7 to 5,
  // bin 4 stands alone), n = 5 gives 2, n = 1 gives 0.
  const std::int32_t mirrored = (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2;
  if (n % 2 == 0) {
    StoreBits(&complex[n], Bits(packed[n - 1]));
    complex[n + 1] = 0.0f;
  }
  for (std::int32_t k = mirrored; k >= 1; --k) {
    const std::uint32_t re = Bits(packed[2 * k - 1]);
    const std::uint32_t im = Bits(packed[2 * k]);
    StoreBits(&complex[2 * k], re);
    StoreBits(&complex[2 * k + 1], im);
    StoreBits(&complex[2 * (n - k)], re);
    StoreBits(&complex[2 * (n - k) + 1], im ^ kSignBit);
  }
  return kStatusOk;
}

KernelStatus PowerSpectrum_Generic(const float* complex, float* power, std::int32_t count) {
  if (complex == nullptr || power == nullptr) return kStatusNullPointer;
  if (count <= 0) return kStatusBadSize;
  for (std::int32_t k = 0; k < count; ++k) {
    const double re = complex[2 * k];
    const double im = complex[2 * k + 1];
    // Computed in double and rounded once, so the last bit can differ from the single-precision
    // SIMD kernel. power may start at complex, as index k never passes the pair being read.
    power[k] = static_cast<float>(re * re + im * im);
  }
  return kStatusOk;
}

}  // namespace SignalKernels
