#pragma once

// Double-precision references for the FFT tests.

#include <cstdint>
#include <vector>

#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels::Testing {

// The packed half spectrum (R0, R1, I1, ..., R(N/2)) of x, unscaled, in double precision: a
// direct sum for small N, a double-precision FFT with exactly computed twiddles above.
std::vector<double> ReferencePackedSpectrum(const std::vector<float>& x);

// rms(actual - expected) / rms(expected), and max |actual - expected| / rms(expected).
struct RelativeError {
  double rms = 0;
  double max = 0;
};
RelativeError CompareScaled(const float* actual, const std::vector<double>& expected,
                            double scale);

// The bound the tests hold every transform to: c log2(N) 2^-24, with log2(N) at least 1.
double FftErrorBound(double c, int order);

// A spec of one level, released at the end of the scope.
class ScopedSpec {
 public:
  ScopedSpec(std::int32_t level, std::int32_t order, std::int32_t flag);
  ~ScopedSpec();
  ScopedSpec(const ScopedSpec&) = delete;
  ScopedSpec& operator=(const ScopedSpec&) = delete;
  RealFftSpec* get() const { return spec_; }
  KernelStatus status() const { return status_; }

 private:
  std::int32_t level_;
  RealFftSpec* spec_ = nullptr;
  KernelStatus status_;
};

// A buffer aligned to 32 bytes plus a float offset.
class AlignedFloats {
 public:
  AlignedFloats(std::size_t count, std::size_t floatOffset = 0);
  ~AlignedFloats();
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float* data() const { return data_; }

 private:
  void* block_;
  float* data_;
};

}  // namespace SignalKernels::Testing
