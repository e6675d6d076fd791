/*
 * Checks the kernels that turn magnitude and phase arrays into separate real and imaginary arrays.
 * Accuracy is measured against double-precision cosine and sine; consistency is checked bit for
 * bit between array lengths, between in-place and separate output, and between the SIMD levels.
 * The generic level is left out of the comparisons it is not required to meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ExpectFpStatePreserved;
using Testing::ForEachLevel;
using Testing::GuardedFloats;

// Single-precision pi is not exact, so the sine and cosine at multiples of it miss zero slightly;
// the axis test therefore needs a tolerance.
constexpr float kPi = std::numbers::pi_v<float>;

struct Result {
  std::vector<float> re, im;
};

// The element count is taken from the phases, so the magnitudes must be at least as long. All four
// arrays are distinct here; sharing is tested separately. A bad status is recorded as a failure,
// but the result is still returned.
Result Convert(std::int32_t level, const std::vector<float>& magnitude,
               const std::vector<float>& phase) {
  const auto n = static_cast<std::int32_t>(phase.size());
  Result r{std::vector<float>(n), std::vector<float>(n)};
  EXPECT_EQ(
      PolarToCartesianTable[level](magnitude.data(), phase.data(), r.re.data(), r.im.data(), n), 0);
  return r;
}

TEST(PolarToCartesianTest, BadArgumentsWriteNothing) {
  const float m[2] = {1, 1}, p[2] = {0, 0};
  float re[2] = {9, 9}, im[2] = {9, 9};
  ForEachLevel([&](std::int32_t level) {
    EXPECT_EQ(PolarToCartesianTable[level](m, p, re, im, 0), kStatusBadSize);
    EXPECT_EQ(PolarToCartesianTable[level](m, p, re, im, -4), kStatusBadSize);
    // A null pointer outranks a zero length, so the pointers are checked first.
    EXPECT_EQ(PolarToCartesianTable[level](nullptr, p, re, im, 0), kStatusNullPointer);
    EXPECT_EQ(PolarToCartesianTable[level](m, nullptr, re, im, 2), kStatusNullPointer);
    EXPECT_EQ(PolarToCartesianTable[level](m, p, nullptr, im, 2), kStatusNullPointer);
    EXPECT_EQ(PolarToCartesianTable[level](m, p, re, nullptr, 2), kStatusNullPointer);
    EXPECT_EQ(re[0], 9);
    EXPECT_EQ(im[1], 9);
  });
}

TEST(PolarToCartesianTest, QuarterTurnsGiveTheAxes) {
  struct Case {
    float phase, re, im;
  };
  // Each row is phase, real part and imaginary part for magnitude 2. At kPi / 2 the true cosine is
  // about -4.4e-8, doubled by the magnitude, which is far inside the 1e-6 allowed.
  const Case cases[] = {{0, 2, 0}, {kPi / 2, 0, 2}, {-kPi / 2, 0, -2}, {kPi, -2, 0}, {-kPi, -2, 0}};
  ForEachLevel([&](std::int32_t level) {
    for (std::size_t n : {1, 2, 5}) {  // alone, in a pair, in a round
      for (const Case& c : cases) {
        const Result r =
            Convert(level, std::vector<float>(n, 2.0f), std::vector<float>(n, c.phase));
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_NEAR(r.re[i], c.re, 1e-6) << c.phase;
          EXPECT_NEAR(r.im[i], c.im, 1e-6) << c.phase;
        }
        // A negative magnitude must flip the sign of both parts without any other change. The
        // comparison is by value, so 0 and -0 count as equal.
        const Result negative =
            Convert(level, std::vector<float>(n, -2.0f), std::vector<float>(n, c.phase));
        EXPECT_EQ(negative.re[0], -r.re[0]);
        EXPECT_EQ(negative.im[0], -r.im[0]);
      }
    }
  });
}

TEST(PolarToCartesianTest, MatchesTheDoubleReference) {
  const std::vector<float> phases = Testing::RandomFloats(300, -4 * kPi, 4 * kPi, 21);
  const std::vector<float> magnitudes = Testing::RandomFloats(300, -3.0f, 3.0f, 22);
  const auto lengths = Testing::LengthGrid({64, 299});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      // The offset moves only the phases and the real parts, while magnitudes and imaginary parts
      // stay at 0, so the arrays of one call differ in alignment.
      for (std::size_t offset : {0, 4, 8}) {
        const GuardedFloats m(std::vector<float>(magnitudes.begin(), magnitudes.begin() + n), 0);
        const GuardedFloats p(std::vector<float>(phases.begin(), phases.begin() + n), offset);
        GuardedFloats re(n, offset), im(n, 0);
        ExpectFpStatePreserved([&] {
          ASSERT_EQ(PolarToCartesianTable[level](m.data(), p.data(), re.data(), im.data(), n), 0);
        });
        for (std::int32_t i = 0; i < n; ++i) {
          const double mag = magnitudes[i], phase = phases[i];
          // The tolerance scales with the magnitude: 3e-6 for a magnitude of 3, but 1e-9 for
          // 0.001.
          ASSERT_NEAR(re.At(i), mag * std::cos(phase), 1e-6 * std::fabs(mag)) << n << " " << i;
          ASSERT_NEAR(im.At(i), mag * std::sin(phase), 1e-6 * std::fabs(mag)) << n << " " << i;
        }
        ASSERT_TRUE(re.GuardsIntact());
        ASSERT_TRUE(im.GuardsIntact());
      }
    }
  });
}

TEST(PolarToCartesianTest, ManyTurnsStayAccurateOnTheSimdLevels) {
  // Fifty full turns plus 0.3. Floats near 314 are about 3e-5 apart, so the stored phase is not
  // exactly this sum; the references below are therefore computed from the rounded float and not
  // from 0.3.
  const float phase = static_cast<float>(100 * std::numbers::pi + 0.3);
  ForEachLevel([&](std::int32_t level) {
    // Leaves only the lambda for this level; the remaining levels still run.
    if (level == kLevelGeneric) return;
    const Result r = Convert(level, {1, 1, 1, 1}, std::vector<float>(4, phase));
    EXPECT_LE(Testing::UlpDistance(r.re[0], static_cast<float>(std::cos(double(phase)))), 2);
    EXPECT_LE(Testing::UlpDistance(r.im[0], static_cast<float>(std::sin(double(phase)))), 2);
  });
}

TEST(PolarToCartesianTest, ResultsDoNotDependOnPositionOrSharing) {
  const std::vector<float> phases = Testing::RandomFloats(8, -10.0f, 10.0f, 23);
  const std::vector<float> magnitudes = Testing::RandomFloats(8, 0.5f, 2.0f, 24);
  ForEachLevel([&](std::int32_t level) {
    const Result full = Convert(level, magnitudes, phases);
    // The prefixes put the same element into different surroundings, for example in a full group
    // of four or among the leftovers, and its result must not depend on that.
    for (std::size_t n : {1, 2, 3, 4, 5, 7}) {
      const std::vector<float> m(magnitudes.begin(), magnitudes.begin() + n);
      const std::vector<float> p(phases.begin(), phases.begin() + n);
      const Result part = Convert(level, m, p);
      // In place: the real parts overwrite the phases.
      std::vector<float> shared = p, im(n);
      ASSERT_EQ(PolarToCartesianTable[level](m.data(), shared.data(), shared.data(), im.data(),
                                             static_cast<std::int32_t>(n)),
                0);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(Bits(shared[i]), Bits(part.re[i])) << n << " " << i;
        EXPECT_EQ(Bits(im[i]), Bits(part.im[i])) << n << " " << i;
        // The generic level computes a lone last element by the C library instead.
        if (level != kLevelGeneric) {
          EXPECT_EQ(Bits(part.re[i]), Bits(full.re[i])) << n << " " << i;
          EXPECT_EQ(Bits(part.im[i]), Bits(full.im[i])) << n << " " << i;
        }
      }
    }
  });
}

TEST(PolarToCartesianTest, SimdLevelsAgreeBitForBit) {
  std::vector<float> phases = Testing::RandomFloats(103, -1e4f, 1e4f, 25);
  std::vector<float> magnitudes = Testing::RandomFloats(103, -5.0f, 5.0f, 26);
  // Phases whose half turns leave the 32-bit range convert to 0x80000000 on every level; with
  // infinities and NaNs they must give the same (special) results everywhere.
  const float specials[] = {3e9f,  -3e9f, 1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
  // Appended after 103 ordinary phases, the eight specials occupy elements 103 to 110, so some
  // fall into the last incomplete group of four.
  for (float special : specials) {
    phases.push_back(special);
    magnitudes.push_back(1.5f);
  }
  // The first SIMD level serves as the reference for all the others. Comparing bits is essential,
  // because NaN results would never compare equal as floats.
  const Result reference = Convert(kLevelSse, magnitudes, phases);
  ForEachLevel([&](std::int32_t level) {
    if (level == kLevelGeneric) return;
    const Result r = Convert(level, magnitudes, phases);
    for (std::size_t i = 0; i < phases.size(); ++i) {
      ASSERT_EQ(Bits(r.re[i]), Bits(reference.re[i])) << phases[i];
      ASSERT_EQ(Bits(r.im[i]), Bits(reference.im[i])) << phases[i];
    }
  });
}

}  // namespace
}  // namespace SignalKernels
