#pragma once

#include <cstdint>

namespace SignalKernels {

// Floating-point exception kinds that RaiseFpException can raise.
constexpr std::int32_t kFpOverflow = 12;
constexpr std::int32_t kFpUnderflow = 17;
constexpr std::int32_t kFpDivideByZero = 18;
constexpr std::int32_t kFpInvalid = 19;

// Raises one floating-point exception by a double-precision operation whose result is dropped.
// Levels 0 to 4 compute on the x87 unit (the flag lands in its status word), level 5 on SSE2
// (the flag lands in MXCSR). Any other kind does nothing.
void RaiseFpException_Generic(std::int32_t kind);
void RaiseFpException_Sse(std::int32_t kind);
void RaiseFpException_Sse2(std::int32_t kind);
void RaiseFpException_Sse3(std::int32_t kind);
void RaiseFpException_Ssse3(std::int32_t kind);
void RaiseFpException_Sse41(std::int32_t kind);

// Truncates toward zero whatever the caller's rounding mode; NaN, infinities and values outside
// the 32-bit range give -2147483648, as the processor's conversion does.
std::int32_t TruncToInt32(double value);

}  // namespace SignalKernels
