/*
 * Checks the mean, deviation, minimum, maximum, indexed maximum and in-place elementwise maximum
 * kernels at the SIMD levels the processor can run. Ordered data is compared with scalar
 * references computed in the tests, over many lengths and starting alignments. NaN, signed zeros
 * and ties get tests of their own, because there the result depends on comparison rules and
 * sometimes on the level. Fixed seeds make the inputs repeatable, and the sweeps over lengths also
 * check that the floating-point control state survives each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ExpectFpStatePreserved;
using Testing::ForEachLevel;
using Testing::GuardedFloats;

// Serves as input and also as the starting value of outputs: a kernel that reports success without
// writing leaves a NaN behind, which fails the equality and tolerance checks that follow.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(StatisticsTest, BadArgumentsWriteNothing) {
  const float x[4] = {1, 2, 3, 4};
  float a = 9, b = 9, d[4] = {9, 9, 9, 9};
  std::int32_t index = 9;
  using Call = std::function<KernelStatus(std::int32_t)>;
  // Where a null pointer and a bad length meet, the null pointer decides the status, as in the
  // mean of a null source with length 0. The deviation rejects length 1 because it divides by n -
  // 1. The lambdas capture the outputs by reference, and these keep the value 9 through all
  // levels, so one stray write also fails the checks after it.
  const std::pair<Call, KernelStatus> cases[] = {
      {[&](int l) { return VecMeanTable[l](x, 0, &a, 1); }, kStatusBadSize},
      {[&](int l) { return VecMeanTable[l](x, -1, &a, 0); }, kStatusBadSize},
      {[&](int l) { return VecMeanTable[l](nullptr, 0, &a, 1); }, kStatusNullPointer},
      {[&](int l) { return VecMeanTable[l](x, 4, nullptr, 1); }, kStatusNullPointer},
      {[&](int l) { return VecMeanStdDevTable[l](x, 1, &a, &b, 1); }, kStatusBadSize},
      {[&](int l) { return VecMeanStdDevTable[l](x, 4, &a, nullptr, 1); }, kStatusNullPointer},
      {[&](int l) { return VecMeanStdDevTable[l](nullptr, 1, &a, &b, 1); }, kStatusNullPointer},
      {[&](int l) { return VecMinTable[l](x, 0, &a); }, kStatusBadSize},
      {[&](int l) { return VecMinTable[l](x, 4, nullptr); }, kStatusNullPointer},
      {[&](int l) { return VecMaxTable[l](nullptr, -2, &a); }, kStatusNullPointer},
      {[&](int l) { return VecMaxIndexTable[l](x, 0, &a, &index); }, kStatusBadSize},
      {[&](int l) { return VecMaxIndexTable[l](x, 4, nullptr, &index); }, kStatusNullPointer},
      {[&](int l) { return VecMaxIndexTable[l](nullptr, 0, &a, nullptr); }, kStatusNullPointer},
      {[&](int l) { return VecMaxEveryInPlaceTable[l](x, d, 0); }, kStatusBadSize},
      {[&](int l) { return VecMaxEveryInPlaceTable[l](nullptr, d, 4); }, kStatusNullPointer},
      {[&](int l) { return VecMaxEveryInPlaceTable[l](x, nullptr, 0); }, kStatusNullPointer},
  };
  ForEachLevel([&](std::int32_t level) {
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      EXPECT_EQ(cases[k].first(level), cases[k].second) << "case " << k;
      EXPECT_EQ(a, 9);
      EXPECT_EQ(b, 9);
      EXPECT_EQ(index, 9);
      EXPECT_TRUE(std::all_of(std::begin(d), std::end(d), [](float v) { return v == 9; }));
    }
  });
}

double ReferenceSum(const std::vector<float>& v, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += v[i];
  return sum;
}

TEST(StatisticsTest, MeanAndDeviationMatchTheDoubleReference) {
  const std::vector<float> values = Testing::RandomFloats(70000, -3.0f, 5.0f, 9);
  std::vector<std::int32_t> lengths = Testing::LengthGrid({16, 32, 32768 + 3});
  lengths.push_back(70000);
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      for (std::size_t offset : {0, 4, 8, 12}) {
        // The kernel reads a copy placed at the chosen offset, while the references read values
        // directly, so alignment can affect only the kernel's side.
        const GuardedFloats src(std::vector<float>(values.begin(), values.begin() + n), offset);
        const double sum = ReferenceSum(values, n);
        double squares = 0;
        for (std::int32_t i = 0; i < n; ++i) squares += double(values[i]) * values[i];
        // Only hint 1 above the generic level gets the wide tolerance, 2e-6 * 5 = 1e-5; the other
        // combinations must stay within 1e-7 * 5 = 5e-7. The factor 5 is the upper limit of the
        // input range.
        for (std::int32_t hint : {0, 1, 2, -1}) {
          float mean = kNaN;
          ExpectFpStatePreserved(
              [&] { ASSERT_EQ(VecMeanTable[level](src.data(), n, &mean, hint), 0); });
          // The blocked single-precision sum loses a little; the double sums keep it.
          const double tolerance = hint == 1 && level != kLevelGeneric ? 2e-6 * 5.0 : 1e-7 * 5.0;
          ASSERT_NEAR(mean, sum / n, tolerance) << n << " +" << offset << " hint " << hint;
        }
        // A single value has no sample deviation, and the kernel answers it with kStatusBadSize.
        if (n < 2) continue;
        float mean = kNaN, deviation = kNaN;
        ExpectFpStatePreserved(
            [&] { ASSERT_EQ(VecMeanStdDevTable[level](src.data(), n, &mean, &deviation, 1), 0); });
        // Sample variance from the sum and the sum of squares: for 1, 2, 3 it is (3 * 14 - 36) /
        // (3 * 2) = 1. The cast to double comes before the multiplication because 70000 * 69999
        // does not fit in 32 bits.
        const double variance = (n * squares - sum * sum) / (double(n) * (n - 1));
        ASSERT_FLOAT_EQ(mean, static_cast<float>(sum / n));
        // Rounding can leave the variance slightly below zero, and the clamp keeps the reference
        // root from becoming NaN.
        ASSERT_NEAR(deviation, std::sqrt(std::max(variance, 0.0)), 1e-5) << n;
      }
    }
  });
}

TEST(StatisticsTest, MeanEdgeCases) {
  ForEachLevel([&](std::int32_t level) {
    const float one = -7.25f;
    float mean = 0, deviation = 0;
    ASSERT_EQ(VecMeanTable[level](&one, 1, &mean, 1), 0);
    EXPECT_EQ(mean, one);
    ASSERT_EQ(VecMeanTable[level](&one, 1, &mean, 0), 0);
    EXPECT_EQ(mean, one);

    const float threes[] = {3, 3, 3};
    ASSERT_EQ(VecMeanStdDevTable[level](threes, 3, &mean, &deviation, 1), 0);
    EXPECT_EQ(mean, 3.0f);
    // Here n*Q and S^2 are both 81, so the difference is exactly zero. Comparing bits also demands
    // +0 rather than -0.
    EXPECT_EQ(Bits(deviation), 0u);

    // Nearly equal values: rounding may make n*Q - S^2 negative; never a NaN.
    std::vector<float> close(1001, 0.1f);
    // Floats next to 0.1 are about 7.5e-9 apart, so the true deviation is about 3.7e-9, well
    // inside the bound below.
    for (std::size_t i = 0; i < close.size(); i += 2) close[i] = std::nextafter(0.1f, 1.0f);
    ASSERT_EQ(VecMeanStdDevTable[level](close.data(), 1001, &mean, &deviation, 0), 0);
    EXPECT_FALSE(std::isnan(deviation));
    EXPECT_LT(deviation, 1e-7f);

    const float withNaN[] = {1, 2, kNaN, 4, 5};
    ASSERT_EQ(VecMeanStdDevTable[level](withNaN, 5, &mean, &deviation, 0), 0);
    EXPECT_TRUE(std::isnan(mean));
    // The mean is NaN at all levels, but the deviation is 0 up to kLevelSse and NaN above it. A
    // deviation of 0 therefore does not prove that the input was free of NaN.
    if (level <= kLevelSse) {
      EXPECT_EQ(deviation, 0.0f);
    } else {
      EXPECT_TRUE(std::isnan(deviation));
    }
  });
}

// Ordered data (no NaN, no signed zeros): every level finds the same extremes and index.
TEST(StatisticsTest, ExtremaMatchTheReference) {
  std::vector<float> values = Testing::RandomFloats(5000, -100.0f, 100.0f, 10);
  const auto lengths = Testing::LengthGrid({16, 32, 33, 34, 2048 + 40, 4100});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      for (std::size_t offset : {0, 4, 8, 12}) {
        const GuardedFloats src(std::vector<float>(values.begin(), values.begin() + n), offset);
        const auto begin = values.begin(), end = values.begin() + n;
        float min = kNaN, max = kNaN, indexedMax = kNaN;
        std::int32_t index = -1;
        ExpectFpStatePreserved([&] {
          ASSERT_EQ(VecMinTable[level](src.data(), n, &min), 0);
          ASSERT_EQ(VecMaxTable[level](src.data(), n, &max), 0);
          ASSERT_EQ(VecMaxIndexTable[level](src.data(), n, &indexedMax, &index), 0);
        });
        ASSERT_EQ(min, *std::min_element(begin, end)) << n << " +" << offset;
        ASSERT_EQ(max, *std::max_element(begin, end)) << n << " +" << offset;
        ASSERT_EQ(indexedMax, max);
        // max_element returns the first of equal maxima, so this also fixes the lowest index as
        // the answer for a tie.
        ASSERT_EQ(index, std::max_element(begin, end) - begin) << n << " +" << offset;
      }
    }
  });
}

TEST(StatisticsTest, MaxIndexTiesGoToTheLowestIndex) {
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : {5, 20, 33, 34, 100, 5000}) {
      for (std::int32_t first : {0, 1, 7, n / 2}) {
        // For n = 5 the candidate 7 lies outside the vector.
        if (first >= n) continue;
        std::vector<float> v(n, -1.0f);
        v[first] = 9.0f;
        v[n - 1] = 9.0f;
        // With first = n / 2 = 2500 this is skipped, since index 2100 would then become the lowest
        // maximum and the expected index would be wrong.
        if (n > 4000 && first < 2100) v[2100] = 9.0f;  // an equal value in a later chunk
        float max;
        std::int32_t index;
        ASSERT_EQ(VecMaxIndexTable[level](v.data(), n, &max, &index), 0);
        EXPECT_EQ(index, first) << n;
        std::fill(v.begin(), v.end(), 4.0f);
        ASSERT_EQ(VecMaxIndexTable[level](v.data(), n, &max, &index), 0);
        EXPECT_EQ(index, 0);
      }
      std::vector<float> v = Testing::RandomFloats(n, 0, 1, 3);
      // The two results start out different, so calls that write nothing cannot appear to agree.
      float viaIndex = 0, viaMax = 1;
      // A null index pointer is allowed, and the maximum must still be delivered.
      ASSERT_EQ(VecMaxIndexTable[level](v.data(), n, &viaIndex, nullptr), 0);
      ASSERT_EQ(VecMaxTable[level](v.data(), n, &viaMax), 0);
      EXPECT_EQ(Bits(viaIndex), Bits(viaMax));
    }
  });
}

TEST(StatisticsTest, NaNFirstElementIsTheMaximumAtIndexZero) {
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : {1, 5, 33, 34, 200}) {
      std::vector<float> v = Testing::RandomFloats(n, 0, 1, 4);
      v[0] = kNaN;
      float max = 0;
      std::int32_t index = -1;
      ASSERT_EQ(VecMaxIndexTable[level](v.data(), n, &max, &index), 0);
      EXPECT_TRUE(std::isnan(max)) << n;
      EXPECT_EQ(index, 0) << n;
    }
    // Both results follow from keeping the first element until a strictly greater one comes. Here
    // 1 > NaN, 5 > NaN and 2 > NaN are all false, so the NaN stays; in the second array NaN > 1 is
    // false, so the NaN is passed over and 5 wins.
    const float generic[] = {kNaN, 1, 5, 2};
    float result = 0;
    ASSERT_EQ(VecMaxTable[kLevelGeneric](generic, 4, &result), 0);
    EXPECT_TRUE(std::isnan(result));
    const float later[] = {1, kNaN, 5, 2};
    ASSERT_EQ(VecMaxTable[kLevelGeneric](later, 4, &result), 0);
    EXPECT_EQ(result, 5.0f);
  });
}

// The packed rule lets a NaN or the later of two equal values into a lane; where that reaches the
// result depends on the element's position, the same way on every SIMD level.
TEST(StatisticsTest, SimdLevelsAgreeOnNaNsAndSignedZeros) {
  std::vector<float> v = Testing::RandomFloats(300, -1, 1, 8);
  // The first NaN, +0 and -0 sit at 3, 5 and 6, so length 4 ends on a NaN and length 7 already
  // holds all three.
  for (std::size_t i = 3; i < v.size(); i += 37) v[i] = kNaN;
  for (std::size_t i = 5; i < v.size(); i += 41) v[i] = 0.0f;
  for (std::size_t i = 6; i < v.size(); i += 43) v[i] = -0.0f;
  for (std::int32_t n : {1, 3, 4, 7, 17, 33, 34, 100, 300}) {
    for (std::size_t offset : {0, 4, 8, 12}) {
      const GuardedFloats src(std::vector<float>(v.begin(), v.begin() + n), offset);
      float min[kLevelCount], max[kLevelCount];
      ForEachLevel([&](std::int32_t level) {
        ASSERT_EQ(VecMinTable[level](src.data(), n, &min[level]), 0);
        ASSERT_EQ(VecMaxTable[level](src.data(), n, &max[level]), 0);
        // ForEachLevel runs the levels in ascending order, so the kLevelSse results are already
        // stored when a higher level is compared with them. The generic level is left out because
        // its NaN rule differs.
        if (level > kLevelSse) {
          EXPECT_EQ(Bits(min[level]), Bits(min[kLevelSse])) << n << " +" << offset;
          EXPECT_EQ(Bits(max[level]), Bits(max[kLevelSse])) << n << " +" << offset;
        }
      });
    }
  }
}

TEST(StatisticsTest, PeakHoldTakesOnlyLargerOrderedValues) {
  const std::vector<float> source = Testing::RandomFloats(300, -1, 1, 5);
  const std::vector<float> held = Testing::RandomFloats(300, -1, 1, 6);
  const auto lengths = Testing::LengthGrid({32, 64, 299});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      for (std::size_t srcOffset : {0, 4}) {
        for (std::size_t dstOffset : {0, 4, 8, 12}) {
          std::vector<float> s(source.begin(), source.begin() + n);
          std::vector<float> h(held.begin(), held.begin() + n);
          // The special values reach up to index 3, so shorter lengths run on ordinary data alone.
          if (n > 3) {
            s[1] = kNaN;  // never taken
            h[2] = kNaN;  // kept
            s[3] = -0.0f;
            h[3] = 0.0f;  // equal: the held value stays
          }
          const GuardedFloats src(s, srcOffset);
          GuardedFloats dst(h, dstOffset);
          ExpectFpStatePreserved(
              [&] { ASSERT_EQ(VecMaxEveryInPlaceTable[level](src.data(), dst.data(), n), 0); });
          for (std::int32_t i = 0; i < n; ++i) {
            // The comparison is false when either side is NaN and for -0 > +0, so the held value
            // stays in these cases. Comparing bits below then tells the kept +0 from a wrongly
            // taken -0.
            const float expected = s[i] > h[i] ? s[i] : h[i];
            ASSERT_EQ(Bits(dst.At(i)), Bits(expected)) << n << " i " << i;
          }
          ASSERT_TRUE(dst.GuardsIntact());
        }
      }
    }
  });
}

}  // namespace
}  // namespace SignalKernels
