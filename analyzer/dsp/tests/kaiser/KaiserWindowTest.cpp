/*
 * Checks the in-place Kaiser window at each instruction-set level, along with the vector
 * exponential and square root helpers. The window kernel multiplies its buffer by the window, so
 * most tests feed it ones through Window and read the weights directly, while the length and
 * alignment test uses random data. Expected weights come from ReferenceWindow, a ratio of two
 * ReferenceI0 values in double precision. The remaining tests pin the order of argument checks,
 * the width limit, exact symmetry, NaN handling and the caller's floating-point state.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analyzer/dsp/KaiserWindow.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ExpectFpStatePreserved;
using Testing::ForEachLevel;
using Testing::FromBits;
using Testing::GuardedFloats;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The same approximation of I0 in double precision, as a reference.
double ReferenceI0(double x) {
  // Below 3.75 a polynomial in (x / 3.75)^2 is used; from 3.75 on, e^x / sqrt(x) times a
  // polynomial in 3.75 / x. Both polynomials thus get an argument of at most 1. Callers pass x >=
  // 0.
  if (x < 3.75) {
    const double t2 = (x / 3.75) * (x / 3.75);
    return 1 +
           t2 * (3.5156229 +
                 t2 * (3.0899424 +
                       t2 * (1.2067492 + t2 * (0.2659732 + t2 * (0.0360768 + t2 * 0.0045813)))));
  }
  const double u = 3.75 / x;
  return std::exp(x) / std::sqrt(x) *
         (0.39894228 +
          u * (0.01328592 +
               u * (0.00225319 +
                    u * (-0.00157565 +
                         u * (0.00916281 +
                              u * (-0.02057706 +
                                   u * (0.02635537 + u * (-0.01647633 + u * 0.00392377))))))));
}

// At both ends the numerator is I0(0) = 1, so the weight is 1 / I0(beta). In the middle of an odd
// length the two arguments agree and the weight is 1: for n = 5 and i = 2, sqrt(2 * 2) = 2 and
// beta = 2 |alpha|. The 64-bit index keeps the product from overflowing.
double ReferenceWindow(std::int64_t i, std::int64_t n, double alpha) {
  const double beta = std::fabs(alpha) * (n - 1) / 2;
  return ReferenceI0(std::fabs(alpha) * std::sqrt(double(i * (n - 1 - i)))) / ReferenceI0(beta);
}

std::vector<float> Window(std::int32_t level, std::int32_t n, float alpha) {
  std::vector<float> ones(n, 1.0f);
  EXPECT_EQ(KaiserWindowInPlaceTable[level](ones.data(), n, alpha), 0);
  return ones;
}

TEST(KaiserWindowTest, ChecksPointerThenLengthThenWidth) {
  ForEachLevel([&](std::int32_t level) {
    float x[3] = {1, 2, 3};
    // Pointer and length are both bad here, and the pointer decides the status.
    EXPECT_EQ(KaiserWindowInPlaceTable[level](nullptr, 0, 1.0f), kStatusNullPointer);
    EXPECT_EQ(KaiserWindowInPlaceTable[level](x, 0, 1.0f), kStatusBadSize);
    EXPECT_EQ(KaiserWindowInPlaceTable[level](x, -3, 1.0f), kStatusBadSize);
    // The limit of 38 applies to the width |alpha| (n - 1) / 2, which for n = 3 equals |alpha|.
    EXPECT_EQ(KaiserWindowInPlaceTable[level](x, 3, 38.0001f), kStatusBadKaiserAlpha);
    EXPECT_EQ(KaiserWindowInPlaceTable[level](x, 3, -38.0001f), kStatusBadKaiserAlpha);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 2);
    EXPECT_EQ(x[2], 3);
    EXPECT_EQ(KaiserWindowInPlaceTable[level](x, 3, 38.0f), kStatusOk);  // exactly 38 is accepted
    std::vector<float> big(16384, 1.0f);
    // The same limit at a long length: 0.0046389 * 16383 / 2 is about 37.9995 and passes,
    // 0.0046391 gives about 38.0012 and is refused.
    EXPECT_EQ(KaiserWindowInPlaceTable[level](big.data(), 16384, 0.0046389f), kStatusOk);
    EXPECT_EQ(KaiserWindowInPlaceTable[level](big.data(), 16384, 0.0046391f),
              kStatusBadKaiserAlpha);
  });
}

TEST(KaiserWindowTest, SpecialParametersAndLengths) {
  ForEachLevel([&](std::int32_t level) {
    float single = 5.0f;
    // With n = 1 the width is 0 whatever alpha is, so even 1e9 is accepted and the sample stays as
    // it was.
    ASSERT_EQ(KaiserWindowInPlaceTable[level](&single, 1, 1e9f), 0);
    EXPECT_EQ(single, 5.0f);

    const std::vector<float> flat = Window(level, 9, 0.0f);
    for (float w : flat) EXPECT_EQ(w, 1.0f);

    const std::vector<float> two = Window(level, 2, 1.0f);
    // Both samples are ends, so each weight is 1 / I0(0.5), about 0.94031.
    EXPECT_NEAR(two[0], 0.94031, 1e-5);
    EXPECT_EQ(two[0], two[1]);

    EXPECT_EQ(Window(level, 33, -0.2f), Window(level, 33, 0.2f));

    // A NaN alpha is not refused, since Window expects status 0. It spoils each weight except the
    // middle one of an odd length: index 3 of 7 stays 1, while length 6 has no middle.
    for (std::int32_t n : {6, 7}) {
      const std::vector<float> nan = Window(level, n, kNaN);
      for (std::int32_t i = 0; i < n; ++i) {
        if (n % 2 == 1 && i == n / 2) {
          EXPECT_EQ(nan[i], 1.0f);
        } else {
          EXPECT_TRUE(std::isnan(nan[i])) << i;
        }
      }
    }
  });
}

TEST(KaiserWindowTest, AnalysisWindowOfTheEngine) {
  ForEachLevel([&](std::int32_t level) {
    const std::vector<float> w = Window(level, 16384, 0.001f);
    EXPECT_NEAR(w[0], 0.0019550, 2e-7);
    EXPECT_NEAR(w[16383], 0.0019550, 2e-7);
    // An even length has no sample at the centre; 8191 and 8192 lie on either side of it, just
    // below the peak of 1.
    EXPECT_NEAR(w[8191], 1.0, 1e-6);
    EXPECT_NEAR(w[8192], 1.0, 1e-6);
    for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(w[i], w[16383 - i]) << i;
  });
}

TEST(KaiserWindowTest, MatchesTheReferenceAtEveryLengthAndAlignment) {
  const auto lengths = Testing::LengthGrid({8, 9, 64, 257});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      // The lower bound of 1 avoids dividing by zero for a single sample.
      const float span = static_cast<float>(std::max(1, n - 1));
      // Window widths (|alpha| (n - 1) / 2) of 0.3, 3 and 37.9: both branches of I0.
      for (float alpha : {0.6f / span, 6.0f / span, 75.8f / span}) {
        // Single-precision window values at levels 2 to 5 lose about 2e-7 of I0 per unit of
        // its argument (I0 grows like e^x); double values before.
        const double width = alpha * span / 2;
        // At the widest setting, 37.9, the single-precision levels get about 1.15e-5.
        const double tolerance = level >= kLevelSse2 ? 2e-6 + 2.5e-7 * width : 2e-7;
        for (std::size_t offset : {0, 4, 8, 12}) {
          const std::vector<float> data = Testing::RandomFloats(n, -2, 2, n);
          GuardedFloats x(data, offset);
          ExpectFpStatePreserved(
              [&] { ASSERT_EQ(KaiserWindowInPlaceTable[level](x.data(), n, alpha), 0); });
          for (std::int32_t i = 0; i < n; ++i) {
            const double expected = data[i] * ReferenceWindow(i, n, alpha);
            // The error grows with the sample the weight multiplies, so the tolerance does too;
            // the tiny constant keeps it above zero for a zero sample.
            ASSERT_NEAR(x.At(i), expected, tolerance * std::fabs(data[i]) + 1e-30)
                << "n " << n << " i " << i << " alpha " << alpha;
          }
          // The middle sample must keep its exact bits, not merely come close.
          if (n % 2 == 1) {
            ASSERT_EQ(Bits(x.At(n / 2)), Bits(data[n / 2]));
          }
          ASSERT_TRUE(x.GuardsIntact());
        }
      }
    }
  });
}

// i (n - 1 - i) leaves the 32-bit range above n = 92681.
TEST(KaiserWindowTest, VeryLongWindowsStayFiniteAndSymmetric) {
  // The largest product here is 50000 * 50000 = 2.5e9, past the signed 32-bit limit of 2147483647.
  // The width is 0.00075 * 100000 / 2 = 37.5, still under 38.
  const std::int32_t n = 100001;
  ForEachLevel([&](std::int32_t level) {
    const std::vector<float> w = Window(level, n, 0.00075f);
    for (std::int32_t i = 0; i < n / 2; ++i) {
      ASSERT_TRUE(std::isfinite(w[i])) << i;
      ASSERT_GT(w[i], 0.0f) << i;
      ASSERT_EQ(w[i], w[n - 1 - i]) << i;
    }
    const double middleNeighbour = ReferenceWindow(n / 2 - 1, n, 0.00075);
    EXPECT_NEAR(w[n / 2 - 1], middleNeighbour, 3e-6);
  });
}

TEST(KaiserWindowTest, SignallingNaNInTheMiddleIsQuietedOnlyAtTheSimdWindowLevels) {
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> x(5, 1.0f);
    x[2] = FromBits(0x7F800001u);
    ASSERT_EQ(KaiserWindowInPlaceTable[level](x.data(), 5, 0.5f), 0);
    // Ordinary middle samples keep their bits at all levels, so only a signalling NaN reveals the
    // difference: from SSE2 up its quiet bit gets set, below that it passes through unchanged.
    EXPECT_EQ(Bits(x[2]), level >= kLevelSse2 ? 0x7FC00001u : 0x7F800001u);
  });
}

TEST(KaiserHelpersTest, ExponentialAndSquareRoot) {
  const VecExpDoubleFn* exps[] = {VecExpDouble_Generic, VecExpDouble_Sse,   VecExpDouble_Sse2,
                                  VecExpDouble_Sse3,    VecExpDouble_Ssse3, VecExpDouble_Sse41};
  // 709 is still finite in double precision while 710 overflows to infinity; -700 is still a
  // normal number while -800 underflows to 0. Infinity and 0 are compared exactly below, because a
  // ratio would be meaningless.
  const double inputs[] = {0.0, 1.0, -1.0, 3.75, 38.0, 20.5, -700.0, 709.0, 710.0, -800.0};
  for (std::size_t level = 0; level < std::size(exps); ++level) {
    double out[std::size(inputs)];
    EXPECT_EQ(exps[level](nullptr, out, 0), kStatusNullPointer);
    EXPECT_EQ(exps[level](inputs, out, 0), kStatusBadSize);
    ExpectFpStatePreserved([&] {
      ASSERT_EQ(exps[level](inputs, out, static_cast<std::int32_t>(std::size(inputs))), 0);
    });
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
      const double expected = std::exp(inputs[k]);
      if (std::isinf(expected) || expected == 0.0) {
        EXPECT_EQ(out[k], expected) << inputs[k];
      } else {
        EXPECT_NEAR(out[k] / expected, 1.0, 1e-15) << inputs[k];
      }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double nanOut = 0;
    ASSERT_EQ(exps[level](&nan, &nanOut, 1), 0);
    EXPECT_TRUE(std::isnan(nanOut));
  }

  // Levels 1 to 5 compute with rounding to nearest whatever the caller's MXCSR says.
  const double argument = 20.123456789;
  // Taken before the rounding mode changes, as the value the other modes must reproduce exactly.
  double nearest = 0;
  ASSERT_EQ(VecExpDouble_Sse2(&argument, &nearest, 1), 0);
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {_MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
    _mm_setcsr((saved & ~_MM_ROUND_MASK) | mode);
    for (std::size_t level = 1; level < std::size(exps); ++level) {
      double directed = 0;
      ASSERT_EQ(exps[level](&argument, &directed, 1), 0);
      EXPECT_EQ(directed, nearest) << level;
      EXPECT_EQ(_mm_getcsr() & _MM_ROUND_MASK, mode);
    }
  }
  _mm_setcsr(saved);

  double values[] = {4.0, 0.0, -0.0, -9.0, 2.0};
  EXPECT_EQ(VecSqrtDoubleInPlace_Generic(values, 5), kWarnSqrtNegative);
  EXPECT_EQ(values[0], 2.0);
  // Compared as bits because -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(values[2]), 0x8000000000000000u);
  EXPECT_TRUE(std::isnan(values[3]) && std::signbit(values[3]));
  double sse[] = {4.0, -0.0};
  EXPECT_EQ(VecSqrtDoubleInPlace_Sse(sse, 1), kStatusOk);
  // Unlike the generic routine, which returns -0 as -0, this one turns it into a NaN with a
  // warning.
  EXPECT_EQ(VecSqrtDoubleInPlace_Sse(sse + 1, 1), kWarnSqrtNegative);
  EXPECT_TRUE(std::isnan(sse[1]));
  EXPECT_EQ(VecSqrtDoubleInPlace_Generic(nullptr, 0), kStatusNullPointer);
  EXPECT_EQ(VecSqrtDoubleInPlace_Sse(sse, 0), kStatusBadSize);
}

}  // namespace
}  // namespace SignalKernels
