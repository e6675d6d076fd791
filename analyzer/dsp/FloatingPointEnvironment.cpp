/*
 * Sets a chosen floating-point status flag by real arithmetic on operands picked for that kind,
 * and truncates doubles to 32 bits. The level entry points forward to an x87 or an SSE2 worker.
 * Both workers take their operands from one shared selector and return without computing when it
 * rejects the kind.
 */
#include "analyzer/dsp/FloatingPointEnvironment.h"

#include <emmintrin.h>

#include <cfloat>

namespace SignalKernels {

namespace {

struct Operands {
  double a;
  double b;
  bool divide;
};

bool OperandsFor(std::int32_t kind, Operands& operands) {
  switch (kind) {
    case kFpOverflow:
      operands = {DBL_MAX, DBL_MAX, false};
      return true;
    case kFpUnderflow: {
      // The square is about 5e-616, far below the smallest subnormal double, so it is both tiny
      // and inexact.
      const double justAboveSmallestNormal = 2.2250738585072019e-308;
      operands = {justAboveSmallestNormal, justAboveSmallestNormal, false};
      return true;
    }
    case kFpDivideByZero:
      operands = {1.0, 0.0, true};
      return true;
    case kFpInvalid:
      operands = {0.0, 0.0, true};
      return true;
    default:
      return false;
  }
}

void RaiseOnX87(std::int32_t kind) {
  Operands o;
  if (!OperandsFor(kind, o)) return;
  double result;
  if (o.divide) {
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(result) : "m"(o.a), "m"(o.b));
  } else {
    // The product still fits the 80-bit register's exponent range; the store to a 64-bit double is
    // what overflows or underflows.
    asm volatile("fldl %1\n\tfmull %2\n\tfstpl %0" : "=m"(result) : "m"(o.a), "m"(o.b));
  }
}

void RaiseOnSse2(std::int32_t kind) {
  Operands o;
  if (!OperandsFor(kind, o)) return;
  double result = o.a;
  if (o.divide) {
    // volatile keeps the operation although its result is never read.
    asm volatile("divsd %1, %0" : "+x"(result) : "x"(o.b));
  } else {
    asm volatile("mulsd %1, %0" : "+x"(result) : "x"(o.b));
  }
}

}  // namespace

void RaiseFpException_Generic(std::int32_t kind) { RaiseOnX87(kind); }
void RaiseFpException_Sse(std::int32_t kind) { RaiseOnX87(kind); }
void RaiseFpException_Sse2(std::int32_t kind) { RaiseOnX87(kind); }
void RaiseFpException_Sse3(std::int32_t kind) { RaiseOnX87(kind); }
void RaiseFpException_Ssse3(std::int32_t kind) { RaiseOnX87(kind); }
void RaiseFpException_Sse41(std::int32_t kind) { RaiseOnSse2(kind); }

std::int32_t TruncToInt32(double value) {
  // CVTTSD2SI truncates regardless of MXCSR and yields 0x80000000 for every unrepresentable
  // value; a C++ cast would leave those undefined.
  return _mm_cvttsd_si32(_mm_set_sd(value));
}

}  // namespace SignalKernels
