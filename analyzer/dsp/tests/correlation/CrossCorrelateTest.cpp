// Cross-correlation at every level against a double-precision definition, over windows that
// reach every branch: direct sums in each lag region, one transform, and overlap-save with
// either signal the longer one.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {
namespace {

// One correlation window: signals of n1 and n2 samples, and an output covering the lags lowLag to
// lowLag + dstLength - 1. Lags from -(n1 - 1) to n2 - 1 have overlapping samples, and outside that
// range the result is zero.
struct CorrelationCase {
  const char* name;
  std::int32_t n1;
  std::int32_t n2;
  std::int32_t lowLag;
  std::int32_t dstLength;
};

// dst[n] = sum over k of s1[k] s2[k + lowLag + n], in long double.
std::vector<double> Definition(const std::vector<float>& s1, const std::vector<float>& s2,
                               std::int32_t lowLag, std::int32_t dstLength) {
  std::vector<double> result(dstLength);
  for (std::int32_t n = 0; n < dstLength; ++n) {
    // The lag is formed in 64 bits because lowLag + n could pass the 32-bit range.
    const std::int64_t lag = static_cast<std::int64_t>(lowLag) + n;
    long double sum = 0;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(s1.size()); ++k) {
      const std::int64_t j = k + lag;
      // Samples outside s2 count as zero. With n1 = 5, n2 = 1 and lag -4, only k = 4 reaches a
      // valid j, namely 0.
      if (j >= 0 && j < static_cast<std::int64_t>(s2.size())) sum += s1[k] * (long double)s2[j];
    }
    result[n] = static_cast<double>(sum);
  }
  return result;
}

// By the Cauchy-Schwarz inequality no correlation value exceeds the product of the two norms in
// size, which makes that product a natural scale for the error bound.
double Norm(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum);
}

// The windows are placed relative to the overlapping lags: 20 and 20 samples from lag -19 with
// length 39 cover exactly -19 to 19. The two threshold cases differ only in output length, 383
// against 384, so they must move together with the switch to the transform. Names must stay
// distinct after the suite below replaces punctuation, because they become test names.
const CorrelationCase kCases[] = {
    {"single samples", 1, 1, -3, 7},
    {"plateau of the first signal", 5, 1, -4, 5},
    {"equal lengths, leading and trailing edges", 20, 20, -19, 39},
    {"zeros on both sides, plateau of the second", 30, 50, -40, 100},
    {"zeros on both sides, first signal longer", 50, 30, -60, 100},
    {"window ending inside the leading edge", 40, 40, -35, 10},
    {"blocked edges", 64, 64, -63, 127},
    {"blocked plateau of the first signal", 90, 20, -75, 70},
    {"blocked plateau of the second signal", 20, 290, 0, 270},
    {"whole output beyond the last lag", 10, 10, 10, 5},
    {"whole output before the first lag", 10, 10, -30, 5},
    {"direct at the threshold", 400, 400, -399, 383},
    {"transform above the threshold", 400, 400, -399, 384},
    {"one transform", 1000, 1500, -999, 2499},
    {"overlap-save as the program asks", 4096, 12288, 0, 8192},
    {"overlap-save, second signal longer", 600, 5000, 0, 4401},
    {"overlap-save, first signal longer", 5000, 600, -4500, 4900},
    {"overlap-save window after the first block", 2000, 20000, 10000, 5000},
    {"overlap-save exchanged window after the first block", 20000, 2000, -15000, 5000},
    {"overlap-save window ending in the first block", 600, 5000, -599, 3300},
    {"overlap-save with zeros around", 600, 5000, -700, 6000},
};

// Holds no state of its own; it exists to give TEST_P its parameter type.
class CrossCorrelateCases : public ::testing::TestWithParam<CorrelationCase> {};

TEST_P(CrossCorrelateCases, MatchesTheDefinitionWithinRoundingAndWritesOnlyItsOutput) {
  const CorrelationCase& c = GetParam();
  const std::vector<float> s1 = RandomFloats(c.n1, -1.0f, 1.0f, 3);
  const std::vector<float> s2 = RandomFloats(c.n2, -1.0f, 1.0f, 4);
  const std::vector<double> expected = Definition(s1, s2, c.lowLag, c.dstLength);
  const double length = std::max(2.0, static_cast<double>(c.n1) + c.n2);
  // The allowance grows with the logarithm of the combined length, as rounding error in a
  // transform does. For 20 and 20 samples, log2(40) is about 5.3, which gives about 1.3e-6 times
  // the product of the norms. Direct sums must meet the same bound.
  const double bound = 4.0 * std::log2(length) * std::ldexp(1.0, -24) * Norm(s1) * Norm(s2);
  ForEachLevel([&](std::int32_t level) {
    for (std::size_t offset : {0, 4, 8, 12}) {
      // The output starts as NaN, so a lag that is never written fails the nearness check.
      GuardedFloats dst(c.dstLength, offset, NAN);
      ASSERT_EQ(CrossCorrelateTable[level](s1.data(), c.n1, s2.data(), c.n2, dst.data(),
                                           c.dstLength, c.lowLag),
                kStatusOk);
      EXPECT_TRUE(dst.GuardsIntact()) << "offset " << offset;
      for (std::int32_t n = 0; n < c.dstLength; ++n) {
        ASSERT_NEAR(dst.At(n), expected[n], bound) << "lag " << c.lowLag + n << " offset "
                                                     << offset;
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Windows, CrossCorrelateCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CorrelationCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so a
                             // comma followed by a space becomes two underscores. The cast is
                             // needed because isalnum is undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(CrossCorrelate, DirectSumsOfSmallIntegersAreExactAtEveryLevel) {
  std::vector<float> s1(70), s2(45);
  // The values run from -3 to 3 here and from -2 to 2 below. At most 45 products of size 6 or less
  // add up to 270 at most, which a float holds exactly, so the order of summation cannot change
  // the result.
  for (std::size_t i = 0; i < s1.size(); ++i) s1[i] = static_cast<float>(i % 7) - 3;
  for (std::size_t i = 0; i < s2.size(); ++i) s2[i] = static_cast<float>(i % 5) - 2;
  // Both orders are run, so each signal is once the longer first operand or the shorter one.
  for (const auto& [a, b] : {std::pair{&s1, &s2}, std::pair{&s2, &s1}}) {
    const auto n1 = static_cast<std::int32_t>(a->size());
    const auto n2 = static_cast<std::int32_t>(b->size());
    // The window reaches past both ends of the overlap. With 70 and 45 samples it covers lags -72
    // to 46 while the overlap spans -69 to 44, so three leading and two trailing zeros are checked
    // too.
    const std::int32_t lowLag = -n1 - 2;
    const std::int32_t count = n1 + n2 + 4;
    const std::vector<double> expected = Definition(*a, *b, lowLag, count);
    ForEachLevel([&](std::int32_t level) {
      std::vector<float> dst(count);
      ASSERT_EQ(CrossCorrelateTable[level](a->data(), n1, b->data(), n2, dst.data(), count,
                                           lowLag),
                kStatusOk);
      for (std::int32_t n = 0; n < count; ++n) EXPECT_EQ(dst[n], expected[n]) << "n " << n;
    });
  }
}

TEST(CrossCorrelate, RefusesNullPointersBeforeBadLengthsAndWritesNothing) {
  const float s[4] = {1, 2, 3, 4};
  ForEachLevel([&](std::int32_t level) {
    float dst[4] = {7, 7, 7, 7};
    const auto correlate = CrossCorrelateTable[level];
    // The first and third calls combine a null pointer with a zero length, and the pointer must be
    // the error reported.
    EXPECT_EQ(correlate(nullptr, 0, s, 4, dst, 4, 0), kStatusNullPointer);
    EXPECT_EQ(correlate(s, 4, nullptr, 4, dst, 4, 0), kStatusNullPointer);
    EXPECT_EQ(correlate(s, 4, s, 4, nullptr, 0, 0), kStatusNullPointer);
    EXPECT_EQ(correlate(s, 0, s, 4, dst, 4, 0), kStatusBadSize);
    EXPECT_EQ(correlate(s, 4, s, -1, dst, 4, 0), kStatusBadSize);
    EXPECT_EQ(correlate(s, 4, s, 4, dst, 0, 0), kStatusBadSize);
    // One check after all the calls is enough, since dst is never reset between them.
    for (float v : dst) EXPECT_EQ(v, 7.0f);
  });
}

TEST(CrossCorrelate, WindowWithinTheOverlapWritesNothingPastItsLength) {
  // Only the requested lags are written, however far the overlap extends beyond them.
  const std::vector<float> s1 = RandomFloats(8, -1, 1, 5);
  const std::vector<float> s2 = RandomFloats(3000, -1, 1, 6);
  ForEachLevel([&](std::int32_t level) {
    // The overlap continues to lag 2999, far beyond even the longest of these outputs.
    for (std::int32_t count : {1, 3, 500}) {
      GuardedFloats dst(count, 0);
      ASSERT_EQ(CrossCorrelateTable[level](s1.data(), 8, s2.data(), 3000, dst.data(), count, 0),
                kStatusOk);
      EXPECT_TRUE(dst.GuardsIntact()) << count;
    }
  });
}

TEST(CrossCorrelate, ExtremeLagsGiveZerosWithoutOverflow) {
  const std::vector<float> s = RandomFloats(16, -1, 1, 7);
  ForEachLevel([&](std::int32_t level) {
    // The signals overlap only at lags -15 to 15, so every window here lies outside. From
    // INT32_MAX the third output has lag 2147483649, which does not fit in 32 bits.
    for (std::int32_t lowLag : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 2, INT32_MAX}) {
      // Starting from 9 shows that the zeros are really written and not left over.
      std::vector<float> dst(3, 9.0f);
      ASSERT_EQ(CrossCorrelateTable[level](s.data(), 16, s.data(), 16, dst.data(), 3, lowLag),
                kStatusOk);
      EXPECT_EQ(dst, std::vector<float>(3, 0.0f)) << lowLag;
    }
  });
}

TEST(PackedMulConj, MultipliesEachBinByTheConjugateWithDcAndNyquistReal) {
  ForEachLevel([&](std::int32_t level) {
    const auto mulConj = kRealFftLevelMembers[level].packedMulConj;
    // Even N: DC, bins (1+2i) x conj(3+4i) = 11 + 2i, Nyquist.
    const float src[4] = {2, 1, 2, 5};
    // The packed order is the DC value, then real and imaginary parts in pairs, then Nyquist for
    // even N. The conjugate is taken of srcdst, the operand that is overwritten; conjugating src
    // instead would give 11 - 2i. The real ends multiply plainly: 2 * 3 = 6 and 5 * 7 = 35.
    float srcdst[4] = {3, 3, 4, 7};
    ASSERT_EQ(mulConj(src, srcdst, 4), kStatusOk);
    EXPECT_EQ(srcdst[0], 6);
    EXPECT_EQ(srcdst[1], 11);
    EXPECT_EQ(srcdst[2], 2);
    EXPECT_EQ(srcdst[3], 35);
    // Odd N has no Nyquist value; N = 1 multiplies only the DC value.
    float odd[3] = {3, 3, 4};
    // src is reused with N = 3, so its fourth value must play no part.
    ASSERT_EQ(mulConj(src, odd, 3), kStatusOk);
    EXPECT_EQ(odd[0], 6);
    EXPECT_EQ(odd[1], 11);
    EXPECT_EQ(odd[2], 2);
    float one = 3;
    ASSERT_EQ(mulConj(src, &one, 1), kStatusOk);
    EXPECT_EQ(one, 6);
    // The null pointer is reported ahead of the zero length, as in the correlation itself.
    EXPECT_EQ(mulConj(nullptr, &one, 0), kStatusNullPointer);
    EXPECT_EQ(mulConj(src, &one, 0), kStatusBadSize);
  });
}

TEST(VecReverseInPlace, ReversesAndLeavesAMiddleElement) {
  ForEachLevel([&](std::int32_t level) {
    const auto reverse = kRealFftLevelMembers[level].reverseInPlace;
    // An odd length leaves the middle 3 where it is while the pairs around it swap.
    float v[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(reverse(v, 5), kStatusOk);
    EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{5, 4, 3, 2, 1}));
    // v still holds the reversed data, so its first element is 5, and reversing a single element
    // must keep it.
    ASSERT_EQ(reverse(v, 1), kStatusOk);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(reverse(nullptr, 0), kStatusNullPointer);
    EXPECT_EQ(reverse(v, 0), kStatusBadSize);
  });
}

}  // namespace
}  // namespace SignalKernels::Testing
