#include "analyzer/dsp/tests/fft/FftReference.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include <fftw3.h>

#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels::Testing {

namespace {

// Up to this length the reference is the direct sum in long double.
constexpr std::size_t kLargestDirectSum = 256;

std::vector<double> DirectPacked(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> bins(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle = -2.0L * M_PIl * static_cast<long double>((j * k) % n) / n;
      sum += static_cast<long double>(x[j]) * std::polar(1.0L, angle);
    }
    bins[k] = sum;
  }
  std::vector<double> packed(n);
  packed[0] = static_cast<double>(bins[0].real());
  if (n == 1) return packed;
  for (std::size_t k = 1; k < n / 2; ++k) {
    packed[2 * k - 1] = static_cast<double>(bins[k].real());
    packed[2 * k] = static_cast<double>(bins[k].imag());
  }
  packed[n - 1] = static_cast<double>(bins[n / 2].real());
  return packed;
}

// FFTW's real transform in double precision; its half-complex bins repacked.
std::vector<double> FftwPacked(const std::vector<float>& x) {
  const std::size_t n = x.size();
  const auto freeDoubles = [](double* p) { fftw_free(p); };
  const auto freeBins = [](fftw_complex* p) { fftw_free(p); };
  const std::unique_ptr<double, decltype(freeDoubles)> samples(fftw_alloc_real(n), freeDoubles);
  const std::unique_ptr<fftw_complex, decltype(freeBins)> bins(fftw_alloc_complex(n / 2 + 1),
                                                               freeBins);
  const auto destroy = [](fftw_plan plan) { fftw_destroy_plan(plan); };
  const std::unique_ptr<fftw_plan_s, decltype(destroy)> plan(
      fftw_plan_dft_r2c_1d(static_cast<int>(n), samples.get(), bins.get(), FFTW_ESTIMATE),
      destroy);
  std::copy(x.begin(), x.end(), samples.get());
  fftw_execute(plan.get());
  const fftw_complex* bin = bins.get();
  std::vector<double> packed(n);
  packed[0] = bin[0][0];
  for (std::size_t k = 1; k < n / 2; ++k) {
    packed[2 * k - 1] = bin[k][0];
    packed[2 * k] = bin[k][1];
  }
  packed[n - 1] = bin[n / 2][0];
  return packed;
}

}  // namespace

std::vector<double> ReferencePackedSpectrum(const std::vector<float>& x) {
  return x.size() <= kLargestDirectSum ? DirectPacked(x) : FftwPacked(x);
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
    maxError = std::max(maxError, std::isnan(error) ? INFINITY : error);
  }
  const double rmsExpected = std::sqrt(expectedSquares / expected.size());
  if (rmsExpected == 0) return {std::sqrt(errorSquares), maxError};
  return {std::sqrt(errorSquares / expected.size()) / rmsExpected, maxError / rmsExpected};
}

double FftErrorBound(double c, int order) {
  return c * std::max(1, order) * std::ldexp(1.0, -24);
}

ScopedSpec::ScopedSpec(std::int32_t level, std::int32_t order, std::int32_t flag)
    : level_(level), status_(RealFftCreateTable[level](&spec_, order, flag, 0)) {}

ScopedSpec::~ScopedSpec() {
  if (spec_ != nullptr) RealFftFreeTable[level_](spec_);
}

AlignedFloats::AlignedFloats(std::size_t count, std::size_t floatOffset)
    : block_(AlignedAllocWide((count + floatOffset + 8) * sizeof(float))),
      data_(block_ != nullptr ? static_cast<float*>(block_) + floatOffset : nullptr) {}

AlignedFloats::~AlignedFloats() { AlignedFree(block_); }

}  // namespace SignalKernels::Testing
