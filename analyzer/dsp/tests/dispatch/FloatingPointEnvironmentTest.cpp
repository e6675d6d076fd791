/*
 * Checks the floating-point helpers against the processor's own state. The exception test calls
 * each level's raise function and reads the sticky flags of the x87 unit and of MXCSR to see which
 * unit was touched. The truncation test changes the MXCSR rounding mode and restores it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using RaiseFn = void(std::int32_t);
// Indexed by level number, so the order must follow the level constants from generic to SSE4.1.
constexpr RaiseFn* kRaiseByLevel[] = {RaiseFpException_Generic, RaiseFpException_Sse,
                                      RaiseFpException_Sse2,    RaiseFpException_Sse3,
                                      RaiseFpException_Ssse3,   RaiseFpException_Sse41};

std::uint16_t X87StatusFlags() {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=m"(status));
  return status & 0x3F;
}
std::uint32_t MxcsrFlags() { return _mm_getcsr() & 0x3F; }
// The flags are sticky, so a case would see those of the previous one without this. Only the six
// flag bits of MXCSR are cleared; its masks and rounding mode stay.
void ClearFlags() {
  asm volatile("fnclex");
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);
}

TEST(RaiseFpExceptionTest, SetsTheFlagOfItsKindInTheUnitOfItsLevel) {
  struct Case {
    std::int32_t kind;
    std::uint32_t flag;  // same bit positions in the x87 status word and MXCSR
  };
  const Case cases[] = {{kFpOverflow, 0x08},
                        {kFpUnderflow, 0x10},
                        {kFpDivideByZero, 0x04},
                        {kFpInvalid, 0x01},
                        {0, 0},
                        {13, 0}};
  Testing::ForEachLevel([&](std::int32_t level) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      ClearFlags();
      Testing::ExpectFpStatePreserved([&] { kRaiseByLevel[level](c.kind); });
      const std::uint32_t x87 = X87StatusFlags(), sse = MxcsrFlags();
      ClearFlags();
      // Only the SSE4.1 entry raises in MXCSR; the levels below it, SSE included, use the x87
      // unit.
      const std::uint32_t raised = level == kLevelSse41 ? sse : x87;
      const std::uint32_t other = level == kLevelSse41 ? x87 : sse;
      EXPECT_EQ(raised & c.flag, c.flag);
      // 0x1F leaves out the precision flag, 0x20, so an inexact result does not count as a raised
      // exception.
      EXPECT_EQ(other & 0x1F, 0u);
      if (c.flag == 0) {
        EXPECT_EQ(raised & 0x1F, 0u);
      }
    }
  });
}

TEST(TruncToInt32Test, TruncatesTowardZeroAndGivesIndefiniteOutOfRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Range is judged after truncation: 2147483647.9 still fits, while 2147483648.0 does not. For
  // -2147483648.9 INT32_MIN is the true result, and for -2147483649.0 it is the indefinite value.
  const std::pair<double, std::int32_t> cases[] = {{2.9, 2},
                                                   {-2.9, -2},
                                                   {-0.5, 0},
                                                   {2147483647.9, 2147483647},
                                                   {2147483648.0, INT32_MIN},
                                                   {-2147483648.9, INT32_MIN},
                                                   {-2147483649.0, INT32_MIN},
                                                   {nan, INT32_MIN},
                                                   {inf, INT32_MIN},
                                                   {-inf, INT32_MIN}};
  // Rounding toward zero is absent because it would hide a conversion that obeys MXCSR: 2.9 would
  // give 3 when rounding to nearest or up, and -0.5 would give -1 when rounding down.
  const unsigned roundingModes[] = {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP};
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : roundingModes) {
    _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode);
    for (const auto& [value, expected] : cases) EXPECT_EQ(TruncToInt32(value), expected) << value;
  }
  _mm_setcsr(saved);
}

}  // namespace
}  // namespace SignalKernels
