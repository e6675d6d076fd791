/*
 * Drives the entries of VecPowScalarTable, which raise an array of bases to one shared exponent,
 * through ForEachLevel and checks returned status, result bits and floating-point side effects. A
 * table of special operands supplies exact expected bits, while the other tests compare against a
 * reference: the double-precision std::pow, a separate destination, or a run in the ordinary
 * rounding mode. Exception flags in the x87 and SSE units are sticky state shared by the whole
 * process thread, so tests that raise them clear them before they finish.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/math/HostileFpModes.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"
#include "testing/FloatSpecials.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ForEachLevel;
using Testing::FromBits;

using tessaro_testing::kInfinity;
// The quiet NaN that x86 hardware itself produces for an invalid operation, with the sign bit set.
// Results are compared by bits, so the positive quiet NaN 0x7FC00000 would not match.
constexpr std::uint32_t kDomainNan = 0xFFC00000u;

// Reads the x87 status word with the non-waiting form, so a pending exception is not triggered by
// looking at it. Bit 0 is the invalid-operation flag, which stays set until something clears it.
std::uint16_t X87InvalidFlag() {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=m"(status));
  return status & 0x01;
}

// Clears both units, because a level may compute in either of them. The low six bits of MXCSR are
// its sticky exception flags; the mask 0x3F leaves rounding mode and exception masks as they were.
void ClearFpFlags() {
  asm volatile("fnclex");
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);
}

// A null source with length 0 must report the size, which fixes the order of the two argument
// checks. The destination is filled with 7 so that any store made before a rejection shows up.
TEST(VecPowScalarTest, ChecksTheLengthBeforeThePointersAndWritesNothingOnFailure) {
  float src[5] = {1, 2, 3, 4, 5};
  ForEachLevel([&](std::int32_t level) {
    float dst[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(VecPowScalarTable[level](nullptr, 2.0f, dst, 0), kStatusBadSize);
    EXPECT_EQ(VecPowScalarTable[level](src, 2.0f, dst, -1), kStatusBadSize);
    EXPECT_EQ(VecPowScalarTable[level](src, 2.0f, nullptr, 5), kStatusNullPointer);
    EXPECT_EQ(VecPowScalarTable[level](nullptr, 2.0f, dst, 5), kStatusNullPointer);
    for (float v : dst) EXPECT_EQ(v, 7.0f);
  });
}

// The expected result is held as bits because a float comparison would treat 0 and -0 as equal and
// could never match a NaN.
struct PowCase {
  float base;
  float exponent;
  std::uint32_t result;  // bits; any NaN when kAnyNan
  KernelStatus status;
};
// This sentinel is itself a NaN pattern that no row expects literally, so it can stand for "any
// NaN" without hiding a real expectation.
constexpr std::uint32_t kAnyNan = 0x7FFFFFFFu;

// A warning is expected in two situations: a finite negative base with a non-integer exponent, and
// a zero base with a negative exponent. Overflow and underflow stay kStatusOk: 10^39 exceeds the
// float maximum of about 3.4e38 and gives infinity, 10^-46 lies below the smallest subnormal and
// gives 0. Odd integer exponents keep the sign of the base, even ones drop it, so -0 cubed is -0
// but -0 squared is 0.
const PowCase kPowSpecialCases[] = {
    {-8.0f, 3.0f, Bits(-512.0f), kStatusOk},
    {-8.0f, 2.0f, Bits(64.0f), kStatusOk},
    {-8.0f, 0.5f, kDomainNan, kWarnPowDomain},
    {-1.0f, 0.5f, kDomainNan, kWarnPowDomain},
    {-1.0f, 3.0f, Bits(-1.0f), kStatusOk},
    {-1.0f, 4.0f, Bits(1.0f), kStatusOk},
    {0.0f, -1.0f, Bits(kInfinity), kWarnPowDomain},
    {-0.0f, -1.0f, Bits(-kInfinity), kWarnPowDomain},
    {-0.0f, -2.0f, Bits(kInfinity), kWarnPowDomain},
    {0.0f, -kInfinity, Bits(kInfinity), kWarnPowDomain},
    {0.0f, 2.0f, Bits(0.0f), kStatusOk},
    {-0.0f, 3.0f, Bits(-0.0f), kStatusOk},
    {-0.0f, 2.0f, Bits(0.0f), kStatusOk},
    {0.0f, kInfinity, Bits(0.0f), kStatusOk},
    {1.0f, std::numeric_limits<float>::quiet_NaN(), Bits(1.0f), kStatusOk},
    {std::numeric_limits<float>::quiet_NaN(), 0.0f, Bits(1.0f), kStatusOk},
    {std::numeric_limits<float>::quiet_NaN(), -0.0f, Bits(1.0f), kStatusOk},
    {std::numeric_limits<float>::quiet_NaN(), 2.0f, kAnyNan, kStatusOk},
    {2.0f, std::numeric_limits<float>::quiet_NaN(), kAnyNan, kStatusOk},
    {-1.0f, kInfinity, Bits(1.0f), kStatusOk},
    {-1.0f, -kInfinity, Bits(1.0f), kStatusOk},
    {0.5f, -kInfinity, Bits(kInfinity), kStatusOk},
    {0.5f, kInfinity, Bits(0.0f), kStatusOk},
    {2.0f, -kInfinity, Bits(0.0f), kStatusOk},
    {2.0f, kInfinity, Bits(kInfinity), kStatusOk},
    {-3.0f, kInfinity, Bits(kInfinity), kStatusOk},
    {kInfinity, 2.0f, Bits(kInfinity), kStatusOk},
    {kInfinity, -2.0f, Bits(0.0f), kStatusOk},
    {-kInfinity, 3.0f, Bits(-kInfinity), kStatusOk},
    {-kInfinity, 2.0f, Bits(kInfinity), kStatusOk},
    {-kInfinity, -3.0f, Bits(-0.0f), kStatusOk},
    {-kInfinity, -2.0f, Bits(0.0f), kStatusOk},
    {-kInfinity, 0.5f, Bits(kInfinity), kStatusOk},
    {10.0f, 39.0f, Bits(kInfinity), kStatusOk},
    {10.0f, -46.0f, Bits(0.0f), kStatusOk},
    {5.0f, 0.0f, Bits(1.0f), kStatusOk},
    {-2.0f, 16777216.0f, Bits(kInfinity), kStatusOk},  // 2^24 is even
    {1e-40f, 0.5f, Bits(static_cast<float>(std::sqrt(static_cast<double>(1e-40f)))), kStatusOk},
    {-1e-40f, 3.0f, Bits(-0.0f), kStatusOk},
};

TEST(VecPowScalarTest, SpecialValuesGiveTheSameResultsOnEveryLevelInGroupsAndTails) {
  constexpr std::int32_t kLength = 19;  // two groups of eight and a tail of three
  ForEachLevel([&](std::int32_t level) {
    for (const PowCase& c : kPowSpecialCases) {
      // Positions 0 and 5 lie in the first group of eight, 8 opens the second, and 17 and 18 lie
      // in the tail that starts at 16.
      for (std::int32_t position : {0, 5, 8, 17, 18}) {
        SCOPED_TRACE(testing::Message() << c.base << " ^ " << c.exponent << " at " << position);
        // The filler is positive and nonzero, so it can never cause a domain warning and the
        // status depends on the one special element alone.
        std::vector<float> src(kLength, 1.5f);
        src[position] = c.base;
        std::vector<float> dst(kLength);
        // The flags are sticky; without this reset an invalid operation from an earlier case would
        // satisfy the flag check below.
        ClearFpFlags();
        EXPECT_EQ(VecPowScalarTable[level](src.data(), c.exponent, dst.data(), kLength), c.status);
        if (c.result == kAnyNan) {
          EXPECT_TRUE(std::isnan(dst[position]));
        } else {
          EXPECT_EQ(Bits(dst[position]), c.result) << dst[position];
        }
        // The warning has to come with a raised invalid flag, also for zero to a negative power.
        // Either unit may hold it, since levels differ in which one they compute with.
        if (c.status == kWarnPowDomain) {
          EXPECT_TRUE(X87InvalidFlag() != 0 || (_mm_getcsr() & 0x01) != 0);
        }
      }
    }
  });
  ClearFpFlags();
}

// The base 0x7FA00001 has the quiet bit (bit 22) clear, so it is signalling. Quieting sets that
// bit and keeps the payload, giving 0x7FE00001. Levels above kLevelSse must hand the base back
// untouched. Lengths 1 and 8 cover the tail and a full group.
TEST(VecPowScalarTest, NaNOperandsComeOutQuietOnLevelsZeroAndOneAndUnchangedAbove) {
  const float signallingBase = FromBits(0x7FA00001u);
  const float quietExponent = FromBits(0x7FC00002u);
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : {1, 8}) {
      std::vector<float> src(length, signallingBase);
      std::vector<float> dst(length);
      VecPowScalarTable[level](src.data(), 2.0f, dst.data(), length);
      EXPECT_EQ(Bits(dst[0]), level <= kLevelSse ? 0x7FE00001u : 0x7FA00001u);
      // The exponent NaN is already quiet, so quieting changes nothing and one expected pattern
      // serves every level.
      std::fill(src.begin(), src.end(), 2.0f);
      VecPowScalarTable[level](src.data(), quietExponent, dst.data(), length);
      EXPECT_EQ(Bits(dst[0]), 0x7FC00002u);
    }
  });
  ClearFpFlags();
}

// The offending element sits in the first of five groups of eight. The status must survive the
// four clean groups after it, and the correct root in element 39 shows that the call carries on to
// the end instead of stopping at the warning.
TEST(VecPowScalarTest, TheDomainWarningStaysForTheRestOfTheCall) {
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> src(40, 2.0f);
    src[3] = -2.0f;
    std::vector<float> dst(40);
    EXPECT_EQ(VecPowScalarTable[level](src.data(), 0.5f, dst.data(), 40), kWarnPowDomain);
    EXPECT_EQ(Bits(dst[3]), kDomainNan);
    EXPECT_FLOAT_EQ(dst[39], std::sqrt(2.0f));
  });
  ClearFpFlags();
}

TEST(VecPowScalarTest, InPlaceGivesTheSameResultsAsASeparateDestination) {
  std::vector<float> data = Testing::RandomFloats(37, 0.1f, 4.0f, 3);
  data[9] = -2.0f;  // sends its group of eight to the scalar routine
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> separate(data.size());
    // Copied anew for each level, because the in-place call overwrites its input.
    std::vector<float> inPlace = data;
    const auto n = static_cast<std::int32_t>(data.size());
    EXPECT_EQ(VecPowScalarTable[level](data.data(), 3.0f, separate.data(), n), kStatusOk);
    EXPECT_EQ(VecPowScalarTable[level](inPlace.data(), 3.0f, inPlace.data(), n), kStatusOk);
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(Bits(inPlace[i]), Bits(separate[i]));
  });
}

// The expected values come from the same level under the test's normal modes, so only the mode
// differs between the two runs. Comparing bits makes even a last-bit rounding difference fail.
TEST(VecPowScalarTest, TheCallersRoundingAndPrecisionDoNotChangeResultsAndAreRestored) {
  std::vector<float> data = Testing::RandomFloats(37, 0.1f, 40.0f, 5);
  data[30] = 1e-40f;  // a subnormal base takes the double-precision path
  const auto n = static_cast<std::int32_t>(data.size());
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> expected(data.size());
    VecPowScalarTable[level](data.data(), 0.3f, expected.data(), n);
    std::vector<float> got(data.size());
    Testing::WithHostileFpModes(
        [&] { VecPowScalarTable[level](data.data(), 0.3f, got.data(), n); });
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(Bits(got[i]), Bits(expected[i]));
  });
}

TEST(VecPowScalarTest, EveryLevelMatchesTheDoublePowerAtEveryLengthAndAlignment) {
  // Each call reads from the start of this array, so no length in the grid may exceed 300. Bases
  // and exponents are chosen to stay in the normal float range (60^7 is about 2.8e12), which is
  // why kStatusOk is expected throughout.
  const std::vector<float> bases = Testing::RandomFloats(300, 0.01f, 60.0f, 11);
  const auto lengths = Testing::LengthGrid({8, 16, 256});
  ForEachLevel([&](std::int32_t level) {
    for (float exponent : {2.0f, -1.5f, 0.37f, 7.0f}) {
      for (std::int32_t length : lengths) {
        for (std::int32_t dstOffset : Testing::kFloatOffsets) {
          Testing::GuardedFloats dst(length, dstOffset);
          Testing::ExpectFpStatePreserved([&] {
            EXPECT_EQ(VecPowScalarTable[level](bases.data(), exponent, dst.data(), length),
                      kStatusOk);
          });
          ASSERT_TRUE(dst.GuardsIntact());
          for (std::int32_t i = 0; i < length; ++i) {
            // The power is computed in double and rounded to float once, which is what makes a
            // distance of 0 attainable for the lower levels.
            const float reference =
                static_cast<float>(std::pow(static_cast<double>(bases[i]), exponent));
            // Levels 0 and 1 round a double-precision power once; the fast lanes of the others
            // keep the single-precision exponential's last-bit error.
            ASSERT_LE(Testing::UlpDistance(dst[i], reference), level <= kLevelSse ? 0 : 1)
                << bases[i] << " ^ " << exponent << " gave " << dst[i] << ", not " << reference;
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace SignalKernels
