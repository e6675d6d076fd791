// Scaling, offsets, element-wise arithmetic, dot product and ramp of the generic level: one
// element at a time in double precision, rounded to float once at each store.

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

namespace {

// Computes each element by widening the floats to double, applying the operation and narrowing the
// result. Two-operand kernels go through Binary, which checks its own arguments; one-operand
// kernels go through Each, which checks nothing, so they must check before calling it. A null
// pointer or a length below 1 returns a status with nothing written. Each element is read before
// its own store, so source and destination may be the same array.
template <typename Op>
KernelStatus Binary(const float* first, const float* second, float* dst, std::int32_t length,
                    Op op) {
  if (const KernelStatus s = CheckPointersThenLength({first, second, dst}, length); s != 0) {
    return s;
  }
  for (std::int32_t i = 0; i < length; ++i) {
    dst[i] = static_cast<float>(op(static_cast<double>(first[i]), static_cast<double>(second[i])));
  }
  return kStatusOk;
}

template <typename Op>
void Each(const float* src, float* dst, std::int32_t length, Op op) {
  for (std::int32_t i = 0; i < length; ++i) {
    dst[i] = static_cast<float>(op(static_cast<double>(src[i])));
  }
}

}  // namespace

KernelStatus VecAdd_Generic(const float* first, const float* second, float* dst,
                            std::int32_t length) {
  return Binary(first, second, dst, length, [](double a, double b) { return a + b; });
}

KernelStatus VecSub_Generic(const float* first, const float* second, float* dst,
                            std::int32_t length) {
  // The first operand is the one taken away: first 3 and second 10 give 7.
  return Binary(first, second, dst, length, [](double a, double b) { return b - a; });
}

KernelStatus VecMul_Generic(const float* first, const float* second, float* dst,
                            std::int32_t length) {
  return Binary(first, second, dst, length, [](double a, double b) { return a * b; });
}

KernelStatus VecMulInPlace_Generic(const float* src, float* vector, std::int32_t length) {
  return Binary(src, vector, vector, length, [](double a, double b) { return b * a; });
}

KernelStatus VecScale_Generic(const float* src, float value, float* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  if (value == 1.0f) return VecCopy_Generic(src, dst, length);
  // Zero skips the source, so a NaN or infinity there gives zero rather than NaN; -0.0f takes this
  // path too.
  if (value == 0.0f) return VecZero_Generic(dst, length);
  const double v = value;
  Each(src, dst, length, [v](double x) { return x * v; });
  return kStatusOk;
}

KernelStatus VecScaleInPlace_Generic(float value, float* vector, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({vector}, length); s != 0) return s;
  if (value == 1.0f) return kStatusOk;
  if (value == 0.0f) return VecZero_Generic(vector, length);
  const double v = value;
  Each(vector, vector, length, [v](double x) { return x * v; });
  return kStatusOk;
}

KernelStatus VecAddConstInPlace_Generic(float value, float* vector, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({vector}, length); s != 0) return s;
  // Returning here leaves the data untouched, whereas adding +0 would turn an element of -0 into
  // +0.
  if (value == 0.0f) return kStatusOk;
  const double v = value;
  Each(vector, vector, length, [v](double x) { return x + v; });
  return kStatusOk;
}

KernelStatus VecConstMinus_Generic(const float* src, float value, float* dst, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({src, dst}, length); s != 0) return s;
  // There is no shortcut for 0, which still negates the source; value 5 and element 2 give 3.
  const double v = value;
  Each(src, dst, length, [v](double x) { return v - x; });
  return kStatusOk;
}

KernelStatus VecDot_Generic(const float* first, const float* second, std::int32_t length,
                            float* result) {
  if (const KernelStatus s = CheckPointersThenLength({first, second, result}, length); s != 0) {
    return s;
  }
  // The product of two floats is exact in double, so rounding comes only from the additions and
  // the final narrowing.
  double sum = 0.0;
  for (std::int32_t i = 0; i < length; ++i) {
    sum += static_cast<double>(first[i]) * static_cast<double>(second[i]);
  }
  *result = static_cast<float>(sum);
  return kStatusOk;
}

KernelStatus VecRamp_Generic(float* dst, std::int32_t length, float offset, float slope) {
  if (const KernelStatus s = CheckPointersThenLength({dst}, length); s != 0) return s;
  const double o = offset, k = slope;
  // Each value comes from its index, not from the one before, so rounding errors do not build up
  // along the ramp: offset 1 and slope 0.5 give 1, 1.5, 2, 2.5.
  for (std::int32_t i = 0; i < length; ++i) dst[i] = static_cast<float>(o + i * k);
  return kStatusOk;
}

}  // namespace SignalKernels
