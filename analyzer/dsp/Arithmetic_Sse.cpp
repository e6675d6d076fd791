// Scaling, offsets, element-wise arithmetic and dot product of the SSE level.

#include <xmmintrin.h>

#include "analyzer/dsp/ArithmeticSimd.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"

namespace SignalKernels {

namespace {

// Builds the element-wise kernels from the shared templates, at the low thresholds where they take
// any, and sums the dot product in single precision. The dot product steps singly until its first
// operand is aligned, hands whole rounds to DotRounds, and finishes from the index that returns.
inline bool Is16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
inline bool Is4(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0; }

// The address a + i must be 16-byte aligned on entry, or the aligned loads fault; steps of 16
// floats keep it so. The returned index leaves fewer than 16 elements.
template <bool AlignedSecond>
std::size_t DotRounds(const float* a, const float* b, std::size_t i, std::size_t n, __m128& acc0,
                      __m128& acc1) {
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(a + i), Load<AlignedSecond>(b + i)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(a + i + 4), Load<AlignedSecond>(b + i + 4)));
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(a + i + 8), Load<AlignedSecond>(b + i + 8)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(a + i + 12), Load<AlignedSecond>(b + i + 12)));
  }
  return i;
}

}  // namespace

SIGNAL_KERNELS_ADD_SUB_MEMBERS(Sse, kLowThresholds)
SIGNAL_KERNELS_MUL_MEMBERS(Sse)
SIGNAL_KERNELS_SCALE_MEMBERS(Sse, kLowThresholds)

// Two accumulators in rounds of 16, the first operand read aligned; single products before its
// 16-byte boundary and after the last round go into lane 0.
KernelStatus VecDot_Sse(const float* first, const float* second, std::int32_t length,
                        float* result) {
  if (const KernelStatus s = CheckPointersThenLength({first, second, result}, length); s != 0) {
    return s;
  }
  const auto n = static_cast<std::size_t>(length);
  __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
  std::size_t i = 0;
  const bool canAlign = Is4(first);
  // A first operand 4 bytes past a boundary takes up to three single steps. One that is not 4-byte
  // aligned can never reach a boundary, so the whole vector is done here.
  for (; i < n && (!canAlign || !Is16(first + i)); ++i) {
    acc0 = _mm_add_ss(acc0, _mm_set_ss(first[i] * second[i]));
  }
  if (i < n) {
    i = Is16(second + i) ? DotRounds<true>(first, second, i, n, acc0, acc1)
                         : DotRounds<false>(first, second, i, n, acc0, acc1);
  }
  for (; i < n; ++i) acc0 = _mm_add_ss(acc0, _mm_set_ss(first[i] * second[i]));
  alignas(16) float lanes[4];
  // Float sums depend on order, so regrouping the lanes can change the last bits of the result.
  _mm_store_ps(lanes, _mm_add_ps(acc0, acc1));
  *result = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  return kStatusOk;
}

}  // namespace SignalKernels
