/*
 * Expands the shared macro into this level's math members, with a truncation built on the SSE4.1
 * rounding instruction.
 */
#include <smmintrin.h>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathSimd.h"

namespace SignalKernels {

namespace {

struct TruncateTowardZero {
  static __m128 Truncate(__m128 magnitude) {
    // The explicit mode overrides MXCSR's rounding control, and no inexact exception is raised.
    return _mm_round_ps(magnitude, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

}  // namespace

SIGNAL_KERNELS_MATH_MEMBERS(Sse41, TruncateTowardZero)

}  // namespace SignalKernels
