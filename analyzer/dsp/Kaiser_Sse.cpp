// The Kaiser window of the SSE level: the generic window with the library's own exponential and
// a square root that refuses every element with the sign bit set.

#include <bit>
#include <cmath>

#include "analyzer/dsp/KaiserCommon.h"
#include "analyzer/dsp/KaiserWindow.h"
#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels {

KernelStatus VecExpDouble_Sse(const double* src, double* dst, std::int32_t length) {
  return ExpDoubleEntry(src, dst, length);
}

KernelStatus VecSqrtDoubleInPlace_Sse(double* srcdst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({srcdst}, length); s != 0) return s;
  KernelStatus status = kStatusOk;
  for (std::int32_t j = 0; j < length; ++j) {
    if (std::signbit(srcdst[j])) {
      srcdst[j] = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000u});
      status = kWarnSqrtNegative;
    } else {
      srcdst[j] = std::sqrt(srcdst[j]);
    }
  }
  return status;
}

KernelStatus KaiserWindowInPlace_Sse(float* srcdst, std::int32_t length, float alpha) {
  return ScalarKaiserWindow(srcdst, length, alpha, VecExpDouble_Sse, VecSqrtDoubleInPlace_Sse);
}

}  // namespace SignalKernels
