/*
 * Checks that the VecRoundTable kernels round halves away from zero and that TruncToInt32
 * truncates, whatever rounding mode the caller has set. The mode tests save the control registers,
 * change the rounding bits just around the calls and put the saved values back. Rounding results
 * are compared as bits, so the sign of a zero counts.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"
#include "testing/FloatSpecials.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ForEachLevel;

using tessaro_testing::kInfinity;

// Null pointers together with length 0 must report the size, so the length is checked first.
TEST(VecRoundTest, ChecksTheLengthBeforeThePointers) {
  float src[2] = {1.5f, 2.5f};
  ForEachLevel([&](std::int32_t level) {
    float dst[2] = {7, 7};
    EXPECT_EQ(VecRoundTable[level](nullptr, nullptr, 0), kStatusBadSize);
    EXPECT_EQ(VecRoundTable[level](src, nullptr, 2), kStatusNullPointer);
    EXPECT_EQ(VecRoundTable[level](nullptr, dst, 2), kStatusNullPointer);
    EXPECT_EQ(dst[0], 7.0f);
  });
}

TEST(VecRoundTest, RoundsHalvesAwayFromZeroAndPassesLargeValuesAndSpecialsThrough) {
  struct Case {
    float input;
    float result;
  };
  // 2.5 separates this rule from the default round-to-even, which gives 2. 0.49999997 catches
  // adding one half and truncating, since the float sum rounds up to 1. 8388607.5 is the largest
  // float with a fractional part; from 2^23 upwards every value is already an integer and must
  // pass unchanged.
  const Case cases[] = {
      {2.5f, 3.0f},
      {-2.5f, -3.0f},
      {2.4999998f, 2.0f},
      {0.49999997f, 0.0f},
      {-0.3f, -0.0f},
      {-0.0f, -0.0f},
      {0.0f, 0.0f},
      {0.5f, 1.0f},
      {8388607.5f, 8388608.0f},
      {-8388607.5f, -8388608.0f},
      {8388609.0f, 8388609.0f},
      {1e10f, 1e10f},
      {kInfinity, kInfinity},
      {-kInfinity, -kInfinity},
      {1e-40f, 0.0f},
      {-1e-40f, -0.0f},
  };
  ForEachLevel([&](std::int32_t level) {
    for (const Case& c : cases) {
      // Seven elements make one group of four and three left over; 0 and 2 fall in the group, 4
      // and 6 in the rest.
      for (std::int32_t position : {0, 2, 4, 6}) {
        std::vector<float> src(7, 1.2f);
        src[position] = c.input;
        std::vector<float> dst(7);
        EXPECT_EQ(VecRoundTable[level](src.data(), dst.data(), 7), kStatusOk);
        EXPECT_EQ(Bits(dst[position]), Bits(c.result)) << c.input << " at " << position;
      }
    }
    // Only NaN-ness is required here; the payload and sign are left open.
    const float nan[5] = {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1, 1};
    float dst[5];
    VecRoundTable[level](nan, dst, 5);
    EXPECT_TRUE(std::isnan(dst[0]));
  });
}

TEST(VecRoundTest, EveryLevelMatchesTheLibraryRoundInEveryRoundingMode) {
  std::vector<float> data = Testing::RandomFloats(200, -40.0f, 40.0f, 4);
  // Snaps every third value to a multiple of one half, for example 3.3 to 6.6, 7 and then 3.5, so
  // that exact ties occur. Random values would hardly ever hit one.
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = std::round(data[i] * 2.0f) / 2.0f;
  const auto lengths = Testing::LengthGrid({4});
  const unsigned saved = _mm_getcsr();
  // MXCSR bits 13 and 14 select nearest, down, up and toward zero, in this order.
  for (unsigned rounding : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
    ForEachLevel([&](std::int32_t level) {
      for (std::int32_t length : lengths) {
        Testing::GuardedFloats dst(length, 8);
        _mm_setcsr((saved & ~0x6000u) | rounding);
        Testing::ExpectFpStatePreserved(
            [&] { EXPECT_EQ(VecRoundTable[level](data.data(), dst.data(), length), kStatusOk); });
        // Restored before the assertions, so a failing one cannot leave a changed mode behind for
        // later tests.
        _mm_setcsr(saved);
        ASSERT_TRUE(dst.GuardsIntact());
        for (std::int32_t i = 0; i < length; ++i) {
          ASSERT_EQ(Bits(dst[i]), Bits(std::round(data[i]))) << data[i] << " mode " << rounding;
        }
      }
    });
  }
}

TEST(TruncToInt32Test, TruncatesTowardZeroInEveryRoundingModeAndGivesTheIntegerIndefinite) {
  struct Case {
    double value;
    std::int32_t result;
  };
  // The value x86 conversions return for NaN and out-of-range input. It is also a valid result:
  // -2147483648.9 truncates to -2147483648, which is in range and has the same bits.
  constexpr std::int32_t kIndefinite = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483647.9, 2147483647},
      {-2147483648.9, kIndefinite},
      {2147483648.0, kIndefinite},
      {std::numeric_limits<double>::quiet_NaN(), kIndefinite},
      {std::numeric_limits<double>::infinity(), kIndefinite},
      {-std::numeric_limits<double>::infinity(), kIndefinite},
  };
  const unsigned saved = _mm_getcsr();
  std::uint16_t savedWord;
  asm volatile("fnstcw %0" : "=m"(savedWord));
  for (unsigned rounding : {0u, 1u, 2u, 3u}) {
    // Both units encode the modes alike but at different places: bits 10 and 11 here, 13 and 14 in
    // MXCSR. Mode 1 (down) becomes 0x0400 and 0x2000. Setting both makes the test independent of
    // which unit does the conversion.
    const std::uint16_t word = (savedWord & ~0x0C00) | (rounding << 10);
    asm volatile("fldcw %0" : : "m"(word));
    _mm_setcsr((saved & ~0x6000u) | (rounding << 13));
    for (const Case& c : cases) {
      Testing::ExpectFpStatePreserved(
          [&] { EXPECT_EQ(TruncToInt32(c.value), c.result) << c.value; });
    }
    asm volatile("fldcw %0" : : "m"(savedWord));
    _mm_setcsr(saved);
  }
}

}  // namespace
}  // namespace SignalKernels
