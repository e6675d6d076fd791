/*
 * Checks the element-wise natural logarithm at each instruction-set level: its statuses, its
 * special values and its accuracy. A zero or negative element does not stop the call; it yields a
 * warning status while the other elements still get their results. Special values are given and
 * compared as bit patterns, since signs of zeros and NaN payloads matter. Accuracy is measured
 * against the double-precision logarithm over many lengths and buffer offsets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

using Testing::Bits;
using Testing::ForEachLevel;
using Testing::FromBits;

TEST(VecLnTest, ChecksPointersBeforeTheLengthAndWritesNothingOnFailure) {
  float src[4] = {1, 2, 3, 4};
  ForEachLevel([&](std::int32_t level) {
    float dst[4] = {7, 7, 7, 7};
    EXPECT_EQ(VecLnTable[level](nullptr, dst, 4), kStatusNullPointer);
    EXPECT_EQ(VecLnTable[level](src, nullptr, 4), kStatusNullPointer);
    // Pointer and length are both bad here, and the pointer decides the status.
    EXPECT_EQ(VecLnTable[level](nullptr, dst, 0), kStatusNullPointer);
    EXPECT_EQ(VecLnTable[level](src, dst, 0), kStatusBadSize);
    EXPECT_EQ(VecLnTable[level](src, dst, -3), kStatusBadSize);
    for (float v : dst) EXPECT_EQ(v, 7.0f);
  });
}

TEST(VecLnTest, TheFirstOffendingElementDecidesTheWarning) {
  struct Case {
    std::vector<float> input;
    KernelStatus status;
  };
  // The second and third inputs hold both kinds of offender in opposite order, so the status must
  // follow position and not kind. The last shows that -0 counts as negative, not as zero.
  const Case cases[] = {
      {{1.0f, 2.0f, 0.5f}, kStatusOk},
      {{1.0f, 0.0f, -1.0f}, kWarnLnZero},
      {{1.0f, -1.0f, 0.0f}, kWarnLnNegative},
      {{-0.0f}, kWarnLnNegative},
  };
  ForEachLevel([&](std::int32_t level) {
    for (const Case& c : cases) {
      std::vector<float> dst(c.input.size());
      EXPECT_EQ(
          VecLnTable[level](c.input.data(), dst.data(), static_cast<std::int32_t>(dst.size())),
          c.status);
    }
  });
}

TEST(VecLnTest, SpecialValuesGiveTheSameBitsOnEveryLevelAtEveryPosition) {
  struct Case {
    std::uint32_t input;
    std::uint32_t result;
    KernelStatus status;
  };
  // The sign bit decides first: -0 and even a NaN with its sign set count as negative and give the
  // same NaN, 0xFFC00000. Positive NaN and infinity pass without a warning.
  const Case cases[] = {
      {0xBF800000u, 0xFFC00000u, kWarnLnNegative},  // -1
      {0x80000000u, 0xFFC00000u, kWarnLnNegative},  // -0
      {0xFFC01234u, 0xFFC00000u, kWarnLnNegative},  // negative NaN
      {0xFF800000u, 0xFFC00000u, kWarnLnNegative},  // -infinity
      {0x00000000u, 0xFF800000u, kWarnLnZero},      // +0
      {0x7F800000u, 0x7F800000u, kStatusOk},        // +infinity
      {0x7FC01234u, 0x7FC01234u, kStatusOk},        // positive quiet NaN keeps its payload
      {0x3F800000u, 0x00000000u, kStatusOk},        // ln 1 = 0
  };
  constexpr std::int32_t kLength = 41;  // groups, tails and the aligned path
  ForEachLevel([&](std::int32_t level) {
    const std::vector<float> ordinary(kLength, 2.0f);
    std::vector<float> baseline(kLength);
    // Computed at the same level, so neighbours can be compared by bits without a tolerance. The
    // comparison goes index by index, which allows groups and tails to differ slightly for the
    // same input.
    VecLnTable[level](ordinary.data(), baseline.data(), kLength);
    for (const Case& c : cases) {
      for (std::int32_t position = 0; position < kLength; ++position) {
        SCOPED_TRACE(testing::Message() << std::hex << c.input << " at " << std::dec << position);
        std::vector<float> src = ordinary;
        src[position] = FromBits(c.input);
        Testing::GuardedFloats dst(kLength, 0);
        EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), kLength), c.status);
        EXPECT_EQ(Bits(dst[position]), c.result);
        // The special element leaves its neighbours' results alone.
        for (std::int32_t i = 0; i < kLength; ++i) {
          if (i != position) {
            ASSERT_EQ(Bits(dst[i]), Bits(baseline[i])) << i;
          }
        }
      }
    }
  });
}

TEST(VecLnTest, PositiveSignallingNaNComesOutAsAQuietNaN) {
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : {1, 4, 8, 40}) {
      // The whole array holds the NaN, so each code path a length reaches has to deal with it.
      std::vector<float> src(length, FromBits(0x7F812345u));
      std::vector<float> dst(length);
      EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), length), kStatusOk);
      for (float v : dst) EXPECT_TRUE(std::isnan(v) && !std::signbit(v)) << Bits(v);
    }
  });
}

TEST(VecLnTest, KeepsTheWarningOfTheFirstOffenderAcrossBlocks) {
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> src(700, 3.0f);
    std::vector<float> dst(700);
    // The second half of the test swaps the two kinds. A kernel that reported the last offender,
    // or always preferred one kind, would fail one of the calls.
    src[300] = -1.0f;
    src[500] = 0.0f;
    EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), 700), kWarnLnNegative);
    src[300] = 0.0f;
    src[500] = -1.0f;
    EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), 700), kWarnLnZero);
  });
}

TEST(VecLnTest, SubnormalsGetTheTrueLogarithmOnLevelZeroAndTheReductionOnTheVectorLevels) {
  // This is 2^-149, whose logarithm is -149 * 0.693147, about -103.279.
  const float smallest = std::numeric_limits<float>::denorm_min();
  ForEachLevel([&](std::int32_t level) {
    if (level == kLevelSse) return;  // its result depends on the element's place in the block
    std::vector<float> src(16, smallest);
    std::vector<float> dst(16);
    EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), 16), kStatusOk);
    for (float v : dst) {
      if (level == kLevelGeneric) {
        EXPECT_NEAR(v, -103.27893f, 1e-4f);
      } else {
        // The bounds are close to ln(2^-127) = -88.030 and ln(2^-126) = -87.337. That is the range
        // obtained when the zero exponent field of a subnormal is read like a normal one, as
        // 2^-127 times a mantissa from 1 to 2.
        EXPECT_GE(v, -88.03f);
        EXPECT_LE(v, -87.34f);
      }
    }
  });
}

TEST(VecLnTest, EveryLevelMatchesTheDoubleLogarithmAtEveryLengthAndAlignment) {
  const std::vector<float> data = [] {
    std::vector<float> values = Testing::RandomFloats(600, -20.0f, 20.0f, 7);
    // Exponents from -20 to 20 give inputs from about 1e-6 to 1e6, evenly spread over the binades.
    for (float& v : values) v = std::exp2(v);  // positive, over many binades
    return values;
  }();
  const auto lengths = Testing::LengthGrid({32, 256, 512});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t length : lengths) {
      // Source and destination offsets vary independently, so the kernel also meets buffers that
      // cannot both be aligned at once.
      for (std::int32_t srcOffset : {0, 4}) {
        for (std::int32_t dstOffset : Testing::kFloatOffsets) {
          Testing::GuardedFloats src(length, srcOffset);
          std::copy_n(data.begin(), length, src.data());
          Testing::GuardedFloats dst(length, dstOffset);
          Testing::ExpectFpStatePreserved(
              [&] { EXPECT_EQ(VecLnTable[level](src.data(), dst.data(), length), kStatusOk); });
          ASSERT_TRUE(dst.GuardsIntact()) << length << " " << dstOffset;
          for (std::int32_t i = 0; i < length; ++i) {
            const double reference = std::log(static_cast<double>(src[i]));
            // The relative part alone would vanish near an input of 1, where the logarithm
            // approaches 0, so a fixed 1e-7 is added. For an input of 2 the limit is 4e-7 * 0.693
            // + 1e-7, about 3.8e-7.
            ASSERT_NEAR(dst[i], reference, 4e-7 * std::fabs(reference) + 1e-7)
                << "length " << length << " index " << i << " offsets " << srcOffset << "/"
                << dstOffset;
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace SignalKernels
