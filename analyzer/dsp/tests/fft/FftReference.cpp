/*
 * Computes reference spectra in higher precision and measures how far a float transform is from
 * them. ReferencePackedSpectrum picks a direct sum or a radix-2 FFT by length, and both return the
 * same packed layout, which CompareScaled then compares with scaled expectations. ScopedSpec and
 * AlignedFloats tie a spec and a buffer to a scope.
 */
#include "analyzer/dsp/tests/fft/FftReference.h"

#include <cmath>
#include <complex>

#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels::Testing {

namespace {

std::vector<double> DirectPacked(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> bins(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n in integers keeps the angle within one turn without rounding: for
      // n = 8, j = 7, k = 3 the product 21 becomes 5.
      const long double angle = -2.0L * M_PIl * static_cast<long double>((j * k) % n) / n;
      sum += static_cast<long double>(x[j]) * std::polar(1.0L, angle);
    }
    bins[k] = sum;
  }
  std::vector<double> packed(n);
  packed[0] = static_cast<double>(bins[0].real());
  if (n == 1) return packed;
  // Bin k goes to slots 2k - 1 and 2k, so N = 8 packs as R0, R1, I1, R2, I2, R3, I3, R4. The
  // imaginary parts of bins 0 and N/2 are zero for real input and are left out.
  for (std::size_t k = 1; k < n / 2; ++k) {
    packed[2 * k - 1] = static_cast<double>(bins[k].real());
    packed[2 * k] = static_cast<double>(bins[k].imag());
  }
  packed[n - 1] = static_cast<double>(bins[n / 2].real());
  return packed;
}

// Radix-2 decimation in time in double precision, each twiddle computed from its own angle
// in long double, so the reference's error stays near log2(N) double roundings.
std::vector<double> FastPacked(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> data(n);
  int bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t reversed = 0;
    // Mirrors the index within log2(N) bits: with N = 1024, 1 goes to 512 and 3 to 768. This needs
    // N to be a power of two.
    for (int b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
    data[reversed] = x[i];
  }
  std::vector<std::complex<double>> twiddles(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) {
    const long double angle = -2.0L * M_PIl * static_cast<long double>(k) / n;
    twiddles[k] = {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
  }
  for (std::size_t half = 1; half < n; half *= 2) {
    const std::size_t stride = n / (2 * half);
    for (std::size_t group = 0; group < n; group += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> t = data[group + half + k] * twiddles[k * stride];
        // The difference must be written first, since the next line overwrites data[group + k].
        data[group + half + k] = data[group + k] - t;
        data[group + k] += t;
      }
    }
  }
  std::vector<double> packed(n);
  packed[0] = data[0].real();
  for (std::size_t k = 1; k < n / 2; ++k) {
    packed[2 * k - 1] = data[k].real();
    packed[2 * k] = data[k].imag();
  }
  packed[n - 1] = data[n / 2].real();
  return packed;
}

}  // namespace

std::vector<double> ReferencePackedSpectrum(const std::vector<float>& x) {
  return x.size() <= 512 ? DirectPacked(x) : FastPacked(x);
}

RelativeError CompareScaled(const float* actual, const std::vector<double>& expected,
                            double scale) {
  double errorSquares = 0;
  double expectedSquares = 0;
  double maxError = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double want = expected[i] * scale;
    const double error = std::abs(static_cast<double>(actual[i]) - want);
    errorSquares += error * error;
    expectedSquares += want * want;
    // std::max would drop a NaN because comparisons with it are false, so it is turned into
    // infinity to fail any bound.
    maxError = std::max(maxError, std::isnan(error) ? INFINITY : error);
  }
  const double rmsExpected = std::sqrt(expectedSquares / expected.size());
  // With an all-zero expectation there is nothing to divide by, so the errors are returned as
  // absolute values.
  if (rmsExpected == 0) return {std::sqrt(errorSquares), maxError};
  return {std::sqrt(errorSquares / expected.size()) / rmsExpected, maxError / rmsExpected};
}

double FftErrorBound(double c, int order) {
  return c * std::max(1, order) * std::ldexp(1.0, -24);
}

// spec_ is declared before status_, so it is already null when the create call writes through its
// address. The other order would reset the pointer afterwards.
ScopedSpec::ScopedSpec(std::int32_t level, std::int32_t order, std::int32_t flag)
    : level_(level), status_(RealFftCreateTable[level](&spec_, order, flag, 0)) {}

ScopedSpec::~ScopedSpec() {
  if (spec_ != nullptr) RealFftFreeTable[level_](spec_);
}

// The 8 extra floats leave 32 bytes of room after the data. block_ keeps the address to free,
// because data_ is shifted by floatOffset.
AlignedFloats::AlignedFloats(std::size_t count, std::size_t floatOffset)
    : block_(AlignedAllocWide((count + floatOffset + 8) * sizeof(float))),
      data_(block_ != nullptr ? static_cast<float*>(block_) + floatOffset : nullptr) {}

AlignedFloats::~AlignedFloats() { AlignedFree(block_); }

}  // namespace SignalKernels::Testing
