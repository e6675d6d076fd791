// The Kaiser window of the generic level, with the C library's exponential and square root.

#include <bit>
#include <cmath>

#include "analyzer/dsp/KaiserCommon.h"
#include "analyzer/dsp/KaiserWindow.h"
#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels {

KernelStatus VecExpDouble_Generic(const double* src, double* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  for (std::int32_t j = 0; j < length; ++j) dst[j] = std::exp(src[j]);
  return kStatusOk;
}

KernelStatus VecSqrtDoubleInPlace_Generic(double* srcdst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({srcdst}, length); s != 0) return s;
  KernelStatus status = kStatusOk;
  for (std::int32_t j = 0; j < length; ++j) {
    const double x = srcdst[j];
    // Both comparisons are false for +0, -0 and NaN, so those elements keep their value and raise
    // no warning.
    if (x > 0.0) {
      srcdst[j] = std::sqrt(x);
    } else if (x < 0.0) {
      srcdst[j] = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000u});
      // The loop goes on, so later positive elements still get their roots and the warning lasts
      // until the return.
      status = kWarnSqrtNegative;
    }
  }
  return status;
}

// For length 5 the shared routine computes weights for i = 0 and 1, applies each to a mirrored
// pair and leaves element 2 unchanged.
KernelStatus KaiserWindowInPlace_Generic(float* srcdst, std::int32_t length, float alpha) {
  return ScalarKaiserWindow(srcdst, length, alpha, VecExpDouble_Generic,
                            VecSqrtDoubleInPlace_Generic);
}

}  // namespace SignalKernels
