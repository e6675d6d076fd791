#pragma once

// Helpers of the Kaiser window, one member per level: the double-precision exponential and
// square root that the window's normaliser and its scalar elements use.

#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {

// dst[j] = exp(src[j]) for n doubles; -8 for a null pointer, -6 for n < 1. Levels 1 to 5 share
// one kernel: +infinity from 709.78 up, +0 from -709.78 down, NaN kept.
using VecExpDoubleFn = KernelStatus(const double* src, double* dst, std::int32_t length);
VecExpDoubleFn VecExpDouble_Generic, VecExpDouble_Sse, VecExpDouble_Sse2, VecExpDouble_Sse3,
    VecExpDouble_Ssse3, VecExpDouble_Sse41;

// Square roots of n doubles in place; kWarnSqrtNegative when an element had its sign set (it
// became NaN). The generic level leaves -0 and NaNs as they are; the SSE level turns every
// element with the sign bit set (-0 too) into NaN.
using VecSqrtDoubleInPlaceFn = KernelStatus(double* srcdst, std::int32_t length);
VecSqrtDoubleInPlaceFn VecSqrtDoubleInPlace_Generic, VecSqrtDoubleInPlace_Sse;

}  // namespace SignalKernels
