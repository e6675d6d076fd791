/*
 * Checks the packed-to-complex and power-spectrum kernel tables at the SIMD levels the processor
 * can run. Each kernel gets a test of rejected arguments, a test of small or special inputs worked
 * out by hand, and a sweep over lengths and alignments. The expansion only moves bits, so it must
 * match the patterns from ExpectedComplexBits exactly, while the power is held against a
 * double-precision sum. The separate destinations in the sweeps are GuardedFloats buffers, whose
 * guard bytes reveal a write past either end.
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

// The conjugate-symmetric expansion, as bit patterns.
std::vector<std::uint32_t> ExpectedComplexBits(const std::vector<float>& packed) {
  // The packed form holds bin 0 as one real value, then a real and imaginary pair per bin, and for
  // even n a last real value for bin n/2. It must not be empty, because packed[0] is read
  // unconditionally.
  const auto n = static_cast<std::int32_t>(packed.size());
  std::vector<std::uint32_t> bits(2 * n);
  bits[0] = Bits(packed[0]);
  bits[1] = 0;
  if (n % 2 == 0) {
    bits[n] = Bits(packed[n - 1]);
    bits[n + 1] = 0;
  }
  // Counts the bins with a separate mirror image: n = 3 and n = 4 give 1, n = 5 gives 2, and n = 1
  // or 2 gives 0, which skips the loop.
  const std::int32_t mirrored = (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2;
  for (std::int32_t k = 1; k <= mirrored; ++k) {
    bits[2 * k] = bits[2 * (n - k)] = Bits(packed[2 * k - 1]);
    bits[2 * k + 1] = Bits(packed[2 * k]);
    // Flipping the sign bit conjugates without arithmetic, so a NaN keeps its payload and +0 turns
    // into -0.
    bits[2 * (n - k) + 1] = Bits(packed[2 * k]) ^ 0x80000000u;
  }
  return bits;
}

TEST(PackedToComplexTest, ChecksPointersBeforeTheLength) {
  float packed[4] = {1, 2, 3, 4};
  ForEachLevel([&](std::int32_t level) {
    float complex[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(PackedToComplexTable[level](nullptr, complex, 4), kStatusNullPointer);
    // Two arguments are bad here, and the expected status shows that the pointer check wins.
    EXPECT_EQ(PackedToComplexTable[level](packed, nullptr, 0), kStatusNullPointer);
    EXPECT_EQ(PackedToComplexTable[level](packed, complex, 0), kStatusBadSize);
    EXPECT_EQ(PackedToComplexTable[level](packed, complex, -4), kStatusBadSize);
    for (float v : complex) EXPECT_EQ(v, 7.0f);
  });
}

TEST(PackedToComplexTest, SmallSpectraExpandAsTheirSymmetryDemands) {
  struct Case {
    std::vector<float> packed;
    std::vector<float> complex;
  };
  const Case cases[] = {
      {{5.0f}, {5.0f, 0.0f}},
      {{5.0f, 6.0f}, {5.0f, 0.0f, 6.0f, 0.0f}},
      {{5.0f, 6.0f, 7.0f}, {5.0f, 0.0f, 6.0f, 7.0f, 6.0f, -7.0f}},
      {{5.0f, 6.0f, 0.0f, 8.0f}, {5.0f, 0.0f, 6.0f, 0.0f, 8.0f, 0.0f, 6.0f, -0.0f}},
  };
  ForEachLevel([&](std::int32_t level) {
    for (const Case& c : cases) {
      const auto n = static_cast<std::int32_t>(c.packed.size());
      Testing::GuardedFloats complex(2 * n, 0);
      EXPECT_EQ(PackedToComplexTable[level](c.packed.data(), complex.data(), n), kStatusOk);
      EXPECT_TRUE(complex.GuardsIntact());
      // Bits are compared because == would accept +0 for the -0 that mirrors bin 1 in the
      // four-value case.
      for (std::int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(Bits(complex[i]), Bits(c.complex[i])) << i;
    }
  });
}

TEST(PackedToComplexTest, EveryLevelMovesBitsExactlyAtEveryLengthAndAlignment) {
  std::vector<float> data = Testing::RandomFloats(16385, -1.0f, 1.0f, 31);
  data[7] = FromBits(0x7FC01234u);  // a NaN payload travels unchanged
  data[8] = 0.0f;                   // and +0 mirrors as -0
  // Index 10 is the imaginary part of bin 5 once n reaches 11. The quiet bit of this NaN is clear
  // and arithmetic would set it; the mirror must read 0x7FA00001.
  data[10] = FromBits(0xFFA00001u);
  const auto lengths = Testing::LengthGrid({13, 14, 16, 17, 18, 33, 16384});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      const std::vector<float> packed(data.begin(), data.begin() + n);
      const std::vector<std::uint32_t> expected = ExpectedComplexBits(packed);
      for (std::int32_t offset : Testing::kFloatOffsets) {
        Testing::GuardedFloats complex(2 * n, offset);
        Testing::ExpectFpStatePreserved([&] {
          EXPECT_EQ(PackedToComplexTable[level](packed.data(), complex.data(), n), kStatusOk);
        });
        ASSERT_TRUE(complex.GuardsIntact()) << n << " at offset " << offset;
        for (std::int32_t i = 0; i < 2 * n; ++i) {
          ASSERT_EQ(Bits(complex[i]), expected[i])
              << "n " << n << " offset " << offset << " float " << i;
        }
      }
    }
  });
}

TEST(PowerSpectrumTest, ChecksPointersBeforeTheCount) {
  float complex[4] = {1, 2, 3, 4};
  ForEachLevel([&](std::int32_t level) {
    float power[2] = {7, 7};
    EXPECT_EQ(PowerSpectrumTable[level](nullptr, power, 2), kStatusNullPointer);
    EXPECT_EQ(PowerSpectrumTable[level](complex, nullptr, 0), kStatusNullPointer);
    EXPECT_EQ(PowerSpectrumTable[level](complex, power, 0), kStatusBadSize);
    EXPECT_EQ(power[0], 7.0f);
  });
}

TEST(PowerSpectrumTest, InfinitiesAndNaNPropagate) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const float complex[] = {
      3.0f, 4.0f,  -kInfinity, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
      0.0f, -0.0f, 1e30f,      1e30f};
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t count : {5, 13}) {
      std::vector<float> source(2 * count, 1.0f);
      std::copy(std::begin(complex), std::end(complex), source.begin() + 2 * (count - 5));
      std::vector<float> power(count);
      EXPECT_EQ(PowerSpectrumTable[level](source.data(), power.data(), count), kStatusOk);
      const float* p = power.data() + count - 5;
      EXPECT_EQ(p[0], 25.0f);
      EXPECT_EQ(p[1], kInfinity);
      EXPECT_TRUE(std::isnan(p[2]));
      // Squaring -0 gives +0, so the sum must have all bits clear, which == 0 would not prove.
      EXPECT_EQ(Bits(p[3]), 0u);
      // 1e30 squared is 1e60, far above the float maximum of about 3.4e38, so finite input
      // overflows to infinity.
      EXPECT_EQ(p[4], kInfinity);
    }
  });
}

TEST(PowerSpectrumTest, EveryLevelMatchesTheDoubleSumAtEveryCountAndAlignmentAndInPlace) {
  const std::vector<float> data = Testing::RandomFloats(2 * 300, -50.0f, 50.0f, 41);
  const auto counts = Testing::LengthGrid({8, 16, 256});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t count : counts) {
      for (std::int32_t srcOffset : {0, 4}) {
        Testing::GuardedFloats source(2 * count, srcOffset);
        std::copy_n(data.begin(), 2 * count, source.data());
        for (std::int32_t dstOffset : Testing::kFloatOffsets) {
          Testing::GuardedFloats power(count, dstOffset);
          Testing::ExpectFpStatePreserved([&] {
            EXPECT_EQ(PowerSpectrumTable[level](source.data(), power.data(), count), kStatusOk);
          });
          ASSERT_TRUE(power.GuardsIntact());
          for (std::int32_t k = 0; k < count; ++k) {
            const double re = source[2 * k];
            const double im = source[2 * k + 1];
            // The product of two floats is exact in double, so only the sum and this conversion
            // round. The generic level must reproduce the value exactly; the others may be 2 units
            // in the last place away.
            const auto reference = static_cast<float>(re * re + im * im);
            ASSERT_LE(Testing::UlpDistance(power[k], reference), level == kLevelGeneric ? 0 : 2);
          }
          // Equal offsets give the in-place output the same alignment as the separate one, so the
          // two must agree bit for bit.
          if (dstOffset == srcOffset) {
            std::vector<float> separate(power.data(), power.data() + count);
            PowerSpectrumTable[level](source.data(), source.data(), count);
            for (std::int32_t k = 0; k < count; ++k) ASSERT_EQ(Bits(source[k]), Bits(separate[k]));
            // The in-place call overwrote the first count floats, and the next destination offset
            // needs the original input.
            std::copy_n(data.begin(), 2 * count, source.data());
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace SignalKernels
