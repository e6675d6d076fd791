#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {

// Runs body with flush-to-zero, denormals-are-zero and rounding toward zero in MXCSR and 24-bit precision with
// rounding toward zero on the x87 unit, checks body leaves those settings as it found them, and
// restores the caller's.
template <typename Body>
void WithHostileFpModes(Body body) {
  const unsigned savedMxcsr = _mm_getcsr();
  std::uint16_t savedControlWord;
  asm volatile("fnstcw %0" : "=m"(savedControlWord));
  _mm_setcsr(savedMxcsr | 0xE040u);
  const std::uint16_t truncatingWord = (savedControlWord & 0xF0FF) | 0x0C00;
  asm volatile("fldcw %0" : : "m"(truncatingWord));
  ExpectFpStatePreserved(body);
  asm volatile("fldcw %0" : : "m"(savedControlWord));
  _mm_setcsr(savedMxcsr);
}

}  // namespace SignalKernels::Testing
