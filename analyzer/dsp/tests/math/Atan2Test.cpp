/*
 * Checks the element-wise arctangent of y / x at each instruction-set level, from argument checks
 * to accuracy. Special values must match bit for bit on all levels, whereas ordinary values get a
 * tolerance that depends on the level. The generic level has to equal the double-precision result
 * rounded to float; from SSE2 up a coarser approximation is accepted, except in groups holding an
 * operand outside its range, which must come out exact. Further tests cover the caller's rounding
 * modes and writing the result over y.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/MathKernels.h"
#include "analyzer/dsp/tests/math/HostileFpModes.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"
#include "testing/FloatSpecials.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ForEachLevel;

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;
// The special cases compare bits, so these literals must round to the very floats the kernels
// return.
constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.57079633f;

// Levels 2 to 5 trade accuracy for speed.
float ToleranceOf(std::int32_t level) { return level >= kLevelSse2 ? 1.7e-4f : 2e-7f; }

TEST(VecAtan2Test, ChecksTheLengthBeforeThePointersAndWritesNothingOnFailure) {
  float y[4] = {1, 2, 3, 4};
  float x[4] = {1, 1, 1, 1};
  ForEachLevel([&](std::int32_t level) {
    float dst[4] = {7, 7, 7, 7};
    // Length and pointers are all bad here, and the length decides the status.
    EXPECT_EQ(VecAtan2Table[level](nullptr, nullptr, nullptr, 0), kStatusBadSize);
    EXPECT_EQ(VecAtan2Table[level](y, x, dst, -2), kStatusBadSize);
    EXPECT_EQ(VecAtan2Table[level](y, x, nullptr, 4), kStatusNullPointer);
    EXPECT_EQ(VecAtan2Table[level](nullptr, x, dst, 4), kStatusNullPointer);
    EXPECT_EQ(VecAtan2Table[level](y, nullptr, dst, 4), kStatusNullPointer);
    for (float v : dst) EXPECT_EQ(v, 7.0f);
  });
}

// One pair of operands with its expected result, which is compared by bits unless it is NaN.
struct Atan2Case {
  float y;
  float x;
  float result;  // NaN: any NaN
};

// The sign of a zero matters on both sides: (0, -0) gives pi but (0, 0) gives 0, and a negative
// zero in y carries its sign into the result.
const Atan2Case kAtan2SpecialCases[] = {
    {0.0f, -0.0f, kPi},
    {-0.0f, -0.0f, -kPi},
    {-0.0f, 0.0f, -0.0f},
    {0.0f, 0.0f, 0.0f},
    {0.0f, 5.0f, 0.0f},
    {-0.0f, 5.0f, -0.0f},
    {0.0f, -5.0f, kPi},
    {-0.0f, -5.0f, -kPi},
    {1.0f, 0.0f, kHalfPi},
    {-1.0f, 0.0f, -kHalfPi},
    {1.0f, -0.0f, kHalfPi},
    {kInfinity, 3.0f, kHalfPi},
    {-kInfinity, -3.0f, -kHalfPi},
    {kInfinity, kInfinity, 0.78539819f},
    {-kInfinity, kInfinity, -0.78539819f},
    {kInfinity, -kInfinity, 2.3561945f},
    {-kInfinity, -kInfinity, -2.3561945f},
    {3.0f, kInfinity, 0.0f},
    {-3.0f, kInfinity, -0.0f},
    {3.0f, -kInfinity, kPi},
    {-3.0f, -kInfinity, -kPi},
    {kNaN, 1.0f, kNaN},
    {1.0f, kNaN, kNaN},
    {kNaN, kNaN, kNaN},
};

TEST(VecAtan2Test, SpecialValuesGiveTheSameResultsOnEveryLevelInGroupsAndTails) {
  constexpr std::int32_t kLength = 19;
  ForEachLevel([&](std::int32_t level) {
    for (const Atan2Case& c : kAtan2SpecialCases) {
      // In groups of four or eight, the first 16 of the 19 elements fill whole groups and the last
      // three form a tail. Positions 16 and 18 therefore test the tail, the others the groups.
      for (std::int32_t position : {0, 3, 7, 12, 16, 18}) {
        SCOPED_TRACE(testing::Message() << "atan2(" << c.y << ", " << c.x << ") at " << position);
        std::vector<float> y(kLength, 0.3f);
        std::vector<float> x(kLength, 0.7f);
        y[position] = c.y;
        x[position] = c.x;
        std::vector<float> dst(kLength);
        EXPECT_EQ(VecAtan2Table[level](y.data(), x.data(), dst.data(), kLength), kStatusOk);
        if (std::isnan(c.result)) {
          EXPECT_TRUE(std::isnan(dst[position]));
        } else {
          // Bits tell -0 from 0, which a float comparison would treat as equal.
          EXPECT_EQ(Bits(dst[position]), Bits(c.result)) << dst[position];
        }
        // One ordinary element is checked as well, so a special value may not disturb the rest of
        // the array.
        const std::int32_t other = position == 0 ? 1 : 0;
        EXPECT_NEAR(dst[other], std::atan2(0.3f, 0.7f), ToleranceOf(level));
      }
    }
  });
}

TEST(VecAtan2Test, TheCallersRoundingAndPrecisionDoNotChangeResultsAndAreRestored) {
  const std::vector<float> ys = Testing::RandomFloats(37, -5.0f, 5.0f, 12);
  std::vector<float> xs = Testing::RandomFloats(37, -5.0f, 5.0f, 13);
  xs[20] = 1e-39f;  // a subnormal sends its group to the scalar path
  const auto n = static_cast<std::int32_t>(ys.size());
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> expected(ys.size());
    VecAtan2Table[level](ys.data(), xs.data(), expected.data(), n);
    std::vector<float> got(ys.size());
    // The expected values were computed under the caller's own modes just before. This run uses
    // truncation and flushed subnormals, and WithHostileFpModes itself checks that the kernel
    // leaves those modes in place.
    Testing::WithHostileFpModes([&] { VecAtan2Table[level](ys.data(), xs.data(), got.data(), n); });
    for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_EQ(Bits(got[i]), Bits(expected[i])) << i;
  });
}

TEST(VecAtan2Test, TheOppositeDiagonalShowsEachLevelsAccuracy) {
  ForEachLevel([&](std::int32_t level) {
    const float y[1] = {1.0f};
    const float x[1] = {-1.0f};
    float dst[1];
    VecAtan2Table[level](y, x, dst, 1);
    if (level >= kLevelSse2) {
      // The true value, 3 pi / 4, is about 2.35619, some 8e-5 away and so outside this window. The
      // test pins the approximation itself: a more accurate kernel would fail it.
      EXPECT_NEAR(dst[0], 2.35611f, 2e-5f);
    } else {
      EXPECT_EQ(dst[0], 2.3561945f);
    }
  });
}

TEST(VecAtan2Test, AGroupWithAnOperandOutsideTheRangeIsComputedExactly) {
  ForEachLevel([&](std::int32_t level) {
    if (level < kLevelSse2) return;
    // The first value is subnormal, 2^-125 is about 2.4e-38 and 2^123 about 1.1e37. Each one must
    // send its group to the exact path.
    for (float outsider : {1e-38f, std::ldexp(1.0f, -125), std::ldexp(1.0f, 123)}) {
      SCOPED_TRACE(outsider);
      std::vector<float> y = Testing::RandomFloats(8, -3.0f, 3.0f, 9);
      std::vector<float> x = Testing::RandomFloats(8, -3.0f, 3.0f, 10);
      x[5] = outsider;
      std::vector<float> dst(8);
      VecAtan2Table[level](y.data(), x.data(), dst.data(), 8);
      for (int i = 0; i < 8; ++i) {
        // All eight results must be exact, not just the one at index 5: a single outsider moves
        // its whole group off the approximation.
        EXPECT_EQ(dst[i], static_cast<float>(std::atan2(static_cast<double>(y[i]), x[i])));
      }
    }
  });
}

TEST(VecAtan2Test, TheLevelOneScalarRoutineServesAGroupHoldingAZero) {
  std::vector<float> y = {0.5f, 0.0f, -2.0f, 3.0f};
  std::vector<float> x = {0.25f, 1.0f, 1.5f, -4.0f};
  std::vector<float> dst(4);
  VecAtan2_Sse(y.data(), x.data(), dst.data(), 4);
  // Only element 1 holds a zero, yet all four must match the scalar routine bit for bit.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(dst[i]), Bits(VecAtan2Special(y[i], x[i])));
}

TEST(VecAtan2Test, EveryLevelMatchesTheDoubleArctangentAtEveryLengthAndAlignment) {
  // The kernel reads these arrays directly, so the lengths in the grid must not exceed 300.
  const std::vector<float> ys = Testing::RandomFloats(300, -100.0f, 100.0f, 21);
  const std::vector<float> xs = Testing::RandomFloats(300, -100.0f, 100.0f, 22);
  const auto lengths = Testing::LengthGrid({4, 8, 16});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : lengths) {
      for (std::int32_t dstOffset : Testing::kFloatOffsets) {
        Testing::GuardedFloats dst(length, dstOffset);
        Testing::ExpectFpStatePreserved([&] {
          EXPECT_EQ(VecAtan2Table[level](ys.data(), xs.data(), dst.data(), length), kStatusOk);
        });
        ASSERT_TRUE(dst.GuardsIntact());
        for (std::int32_t i = 0; i < length; ++i) {
          const double reference = std::atan2(static_cast<double>(ys[i]), xs[i]);
          if (level == kLevelGeneric) {
            ASSERT_EQ(dst[i], static_cast<float>(reference))
                << "atan2(" << ys[i] << ", " << xs[i] << ")";
          }
          // The tolerance grows with the result once that exceeds 1. Near pi the fast levels get
          // about 1.7e-4 * 3.14 = 5.3e-4.
          ASSERT_NEAR(dst[i], reference, ToleranceOf(level) * std::max(1.0, std::fabs(reference)))
              << "atan2(" << ys[i] << ", " << xs[i] << ")";
        }
      }
      std::vector<float> inPlace(ys.begin(), ys.begin() + length);
      std::vector<float> separate(length);
      // The separate run has to come first, because the next call overwrites its own y input.
      VecAtan2Table[level](inPlace.data(), xs.data(), separate.data(), length);
      VecAtan2Table[level](inPlace.data(), xs.data(), inPlace.data(), length);
      for (std::int32_t i = 0; i < length; ++i) ASSERT_EQ(Bits(inPlace[i]), Bits(separate[i]));
    }
  });
}

}  // namespace
}  // namespace SignalKernels
