/*
 * Checks the arithmetic vector primitives at each level against references computed in double
 * precision. The table kElementwise gives the element-wise primitives one common call shape and a
 * reference function, and the first two tests loop over it with short, variously aligned vectors
 * and with long ones. The remaining tests call the dispatch tables directly for aliasing, argument
 * errors, scaling shortcuts, known examples, dot products and ramps. ForEachLevel supplies the
 * level that indexes each table, and GuardedFloats supplies buffers at chosen offsets whose
 * surroundings can be checked after a call.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <functional>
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
using Testing::FromBits;
using Testing::GuardedFloats;

// Serves as a marker for unwritten output: it matches no finite expected value, and a nearness
// check against it fails.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One element-wise primitive seen uniformly: result = op(a, b) with a double reference; the
// scalar forms take b as their constant.
struct Elementwise {
  const char* name;
  // Selects the second operand of the reference: b[i] when true, the constant when false.
  bool binary;
  // Every entry receives all the arguments and ignores those it has no use for. d must not overlap
  // a or b, because the in-place entries copy an operand into it before the call.
  std::function<KernelStatus(std::int32_t level, const float* a, const float* b, float* d,
                             std::int32_t n, float constant)>
      call;
  // Works in double, so the caller rounds to float just once, when it converts the result.
  std::function<double(double a, double b)> reference;
};

const Elementwise kElementwise[] = {
    {"VecAdd", true,
     [](int l, const float* a, const float* b, float* d, int n, float) {
       return VecAddTable[l](a, b, d, n);
     },
     [](double a, double b) { return a + b; }},
    {"VecSub", true,
     [](int l, const float* a, const float* b, float* d, int n, float) {
       // The first source is subtracted from the second, so a = 1 and b = 5 give 4. The reference
       // below swaps its operands to match.
       return VecSubTable[l](a, b, d, n);
     },
     [](double a, double b) { return b - a; }},
    {"VecMul", true,
     [](int l, const float* a, const float* b, float* d, int n, float) {
       return VecMulTable[l](a, b, d, n);
     },
     [](double a, double b) { return a * b; }},
    {"VecMulInPlace", true,
     [](int l, const float* a, const float* b, float* d, int n, float) {
       // The primitive multiplies d by a in place, so d must first hold b.
       std::copy(b, b + n, d);
       return VecMulInPlaceTable[l](a, d, n);
     },
     [](double a, double b) { return b * a; }},
    {"VecScale", false,
     [](int l, const float* a, const float*, float* d, int n, float c) {
       return VecScaleTable[l](a, c, d, n);
     },
     [](double a, double c) { return a * c; }},
    {"VecScaleInPlace", false,
     [](int l, const float* a, const float*, float* d, int n, float c) {
       // The in-place scalar forms read their input from d, so a is copied there before the call.
       std::copy(a, a + n, d);
       return VecScaleInPlaceTable[l](c, d, n);
     },
     [](double a, double c) { return a * c; }},
    {"VecAddConstInPlace", false,
     [](int l, const float* a, const float*, float* d, int n, float c) {
       std::copy(a, a + n, d);
       return VecAddConstInPlaceTable[l](c, d, n);
     },
     [](double a, double c) { return a + c; }},
    {"VecConstMinus", false,
     [](int l, const float* a, const float*, float* d, int n, float c) {
       // Computes the constant minus the element, not the element minus the constant.
       return VecConstMinusTable[l](a, c, d, n);
     },
     [](double a, double c) { return c - a; }},
};

// Products of two floats and single sums are correctly rounded on every level, so every level
// must give exactly the double-precision result rounded once to float.
TEST(ArithmeticTest, ElementwiseMatchesTheReferenceAtEveryLengthAndAlignment) {
  // No length in this grid may exceed 200, the number of values drawn for a and b below.
  const auto lengths = Testing::LengthGrid({11, 19, 64});
  const std::vector<float> a = Testing::RandomFloats(200, -1000.0f, 1000.0f, 1);
  const std::vector<float> b = Testing::RandomFloats(200, -1000.0f, 1000.0f, 2);
  const float constant = 0.7071f;
  ForEachLevel([&](std::int32_t level) {
    for (const Elementwise& op : kElementwise) {
      SCOPED_TRACE(op.name);
      for (std::int32_t n : lengths) {
        for (std::size_t dstOffset : {0, 4, 8, 12}) {
          for (std::size_t srcOffset : {0, 4, 8}) {
            const GuardedFloats first(std::vector<float>(a.begin(), a.begin() + n), srcOffset);
            // Source offsets 0, 4 and 8 pair with 12, 8 and 4, so the two sources never share an
            // offset.
            const GuardedFloats second(std::vector<float>(b.begin(), b.begin() + n),
                                       12 - srcOffset);
            // An element left at NaN would fail the bit comparison below, because all the expected
            // values are finite.
            GuardedFloats dst(n, dstOffset, kNaN);
            ExpectFpStatePreserved([&] {
              // A failed ASSERT inside this lambda leaves the lambda and not the test, so the
              // comparisons after it still run.
              ASSERT_EQ(op.call(level, first.data(), second.data(), dst.data(), n, constant), 0);
            });
            for (std::int32_t i = 0; i < n; ++i) {
              // A product of two floats needs at most 48 significant bits and is exact in a
              // double's 53, so this conversion is its one rounding.
              const float expected =
                  static_cast<float>(op.reference(a[i], op.binary ? b[i] : constant));
              // Comparing bits also tells -0 from +0, which == would treat as equal.
              ASSERT_EQ(Bits(dst.At(i)), Bits(expected))
                  << "n " << n << " i " << i << " dst +" << dstOffset << " src +" << srcOffset;
            }
            ASSERT_TRUE(dst.GuardsIntact()) << n << " +" << dstOffset;
          }
        }
      }
    }
  });
}

// Long vectors take the streaming and prefetching paths of the levels.
TEST(ArithmeticTest, LongVectorsTakeTheStreamingPathsWithTheSameResults) {
  // Each vector takes 1.2 million bytes at this length.
  const std::int32_t n = 300000;
  const std::vector<float> a = Testing::RandomFloats(n, -4.0f, 4.0f, 3);
  const std::vector<float> b = Testing::RandomFloats(n, -4.0f, 4.0f, 4);
  ForEachLevel([&](std::int32_t level) {
    for (const Elementwise& op : kElementwise) {
      SCOPED_TRACE(op.name);
      std::vector<float> dst(n);
      // The constant passed here must be the same 1.5f that the reference uses below.
      ASSERT_EQ(op.call(level, a.data(), b.data(), dst.data(), n, 1.5f), 0);
      for (std::int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(dst[i], static_cast<float>(op.reference(a[i], op.binary ? b[i] : 1.5f))) << i;
      }
    }
  });
}

// Each result written over an operand must equal the one written to a separate buffer. A length of
// 37 is not a multiple of four or eight, so a loop over whole vectors leaves a remainder that must
// handle the overlap too.
TEST(ArithmeticTest, DestinationMayBeAnOperand) {
  const std::vector<float> a = Testing::RandomFloats(37, -10.0f, 10.0f, 5);
  const std::vector<float> b = Testing::RandomFloats(37, -10.0f, 10.0f, 6);
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> separate(37), inFirst = a, inSecond = b;
    ASSERT_EQ(VecAddTable[level](a.data(), b.data(), separate.data(), 37), 0);
    // Addition overwrites its first operand here, while the subtraction below overwrites its
    // second, so both positions are covered.
    ASSERT_EQ(VecAddTable[level](inFirst.data(), b.data(), inFirst.data(), 37), 0);
    EXPECT_EQ(inFirst, separate);
    ASSERT_EQ(VecSubTable[level](a.data(), b.data(), separate.data(), 37), 0);
    ASSERT_EQ(VecSubTable[level](a.data(), inSecond.data(), inSecond.data(), 37), 0);
    EXPECT_EQ(inSecond, separate);
    std::vector<float> product = a, scaled(37);
    ASSERT_EQ(VecMulTable[level](product.data(), b.data(), product.data(), 37), 0);
    // separate is reused for each primitive, so each comparison has to come before the next call
    // that fills it.
    ASSERT_EQ(VecMulTable[level](a.data(), b.data(), separate.data(), 37), 0);
    EXPECT_EQ(product, separate);
    std::vector<float> inPlace = a;
    // Scaling has a dedicated in-place form, so the two primitives are checked against each other.
    ASSERT_EQ(VecScaleTable[level](inPlace.data(), 3.25f, inPlace.data(), 37), 0);
    std::vector<float> byInPlace = a;
    ASSERT_EQ(VecScaleInPlaceTable[level](3.25f, byInPlace.data(), 37), 0);
    EXPECT_EQ(inPlace, byInPlace);
  });
}

TEST(ArithmeticTest, BadArgumentsWriteNothing) {
  // The nines in d and r are markers: a refused call must leave them as they are.
  float a[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9}, r = 9;
  using Call = std::function<KernelStatus(std::int32_t)>;
  // Several cases break two rules at once to fix the order of the checks: a null pointer with
  // length 0 or -1 must report the pointer. The scale factor 0.0f with length 0 must still report
  // the size, so the shortcut for zero may not come before the checks.
  const std::pair<Call, KernelStatus> cases[] = {
      {[&](int l) { return VecAddTable[l](a, a, d, 0); }, kStatusBadSize},
      {[&](int l) { return VecAddTable[l](a, nullptr, d, 0); }, kStatusNullPointer},
      {[&](int l) { return VecSubTable[l](nullptr, a, d, -1); }, kStatusNullPointer},
      {[&](int l) { return VecMulTable[l](a, a, nullptr, 4); }, kStatusNullPointer},
      {[&](int l) { return VecMulInPlaceTable[l](a, d, -3); }, kStatusBadSize},
      {[&](int l) { return VecDotTable[l](a, a, 4, nullptr); }, kStatusNullPointer},
      {[&](int l) { return VecDotTable[l](a, a, 0, &r); }, kStatusBadSize},
      {[&](int l) { return VecRampTable[l](d, 0, 1.0f, 1.0f); }, kStatusBadSize},
      {[&](int l) { return VecRampTable[l](nullptr, 0, 1.0f, 1.0f); }, kStatusNullPointer},
      {[&](int l) { return VecScaleTable[l](nullptr, 2.0f, d, 0); }, kStatusNullPointer},
      {[&](int l) { return VecScaleTable[l](a, 0.0f, d, 0); }, kStatusBadSize},
      {[&](int l) { return VecScaleInPlaceTable[l](0.0f, d, 0); }, kStatusBadSize},
      {[&](int l) { return VecScaleInPlaceTable[l](2.0f, nullptr, 4); }, kStatusNullPointer},
      {[&](int l) { return VecAddConstInPlaceTable[l](1.0f, d, -2); }, kStatusBadSize},
      {[&](int l) { return VecConstMinusTable[l](a, 1.0f, nullptr, 0); }, kStatusNullPointer},
  };
  ForEachLevel([&](std::int32_t level) {
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      EXPECT_EQ(cases[k].first(level), cases[k].second) << "case " << k;
      // d and r are shared by all cases and levels and never reset, so a stray write would also
      // fail the cases that follow.
      EXPECT_TRUE(std::all_of(std::begin(d), std::end(d), [](float v) { return v == 9; }));
      EXPECT_EQ(r, 9);
    }
  });
}

TEST(ArithmeticTest, ScalingByOneOrZeroNeedsNoArithmetic) {
  // The second value is a signalling NaN. Arithmetic would return it as a quiet NaN with different
  // bits, so unchanged bits show that it was copied and not multiplied.
  const std::vector<float> specials = {kNaN, FromBits(0x7F800001u), -0.0f, -kInf, -3.0f, 5.0f};
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> v = specials;
    ASSERT_EQ(VecScaleInPlaceTable[level](1.0f, v.data(), 6), 0);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(Bits(v[i]), Bits(specials[i])) << i;
    // Real products would give NaN for the NaNs and the infinity, and -0 for some signs. The
    // result must instead be +0 throughout, even when the factor is -0.
    for (float zero : {0.0f, -0.0f}) {
      v = specials;
      ASSERT_EQ(VecScaleInPlaceTable[level](zero, v.data(), 6), 0);
      for (float x : v) EXPECT_EQ(Bits(x), 0u);
    }
    std::vector<float> copy(6);
    ASSERT_EQ(VecScaleTable[level](specials.data(), 1.0f, copy.data(), 6), 0);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(Bits(copy[i]), Bits(specials[i])) << i;
    // In the default rounding mode -0 + 0 is +0, so a surviving sign bit shows that adding zero
    // leaves the data untouched.
    v = {-0.0f, 1.0f};
    ASSERT_EQ(VecAddConstInPlaceTable[level](0.0f, v.data(), 2), 0);
    EXPECT_EQ(Bits(v[0]), 0x80000000u);
  });
}

TEST(ArithmeticTest, ScalingByZeroDoesNotReadTheSource) {
  const long page = sysconf(_SC_PAGESIZE);
  // Any read of a PROT_NONE page faults and ends the process, so finishing the loop shows that the
  // source was not read. The 64 floats take 256 bytes and fit in the one page.
  void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  ForEachLevel([&](std::int32_t level) {
    std::vector<float> dst(64, 1.0f);
    ASSERT_EQ(VecScaleTable[level](static_cast<const float*>(unreadable), 0.0f, dst.data(), 64), 0);
    // dst starts at 1, so zeros here must have been written by the call.
    for (float x : dst) EXPECT_EQ(Bits(x), 0u);
  });
  munmap(unreadable, page);
}

TEST(ArithmeticTest, ExamplesGiveTheirKnownResults) {
  const float halfPi = std::numbers::pi_v<float> / 2;
  ForEachLevel([&](std::int32_t level) {
    // 5 - 1 = 4 and 5 - 2 = 3, which fixes the operand order of VecSub.
    const float first[] = {1, 2}, second[] = {5, 5};
    float diff[2];
    ASSERT_EQ(VecSubTable[level](first, second, diff, 2), 0);
    EXPECT_EQ(diff[0], 4.0f);
    EXPECT_EQ(diff[1], 3.0f);

    const float phases[] = {0.0f, halfPi, std::numbers::pi_v<float>};
    float compass[3];
    ASSERT_EQ(VecConstMinusTable[level](phases, halfPi, compass, 3), 0);
    EXPECT_FLOAT_EQ(compass[0], halfPi);
    // Subtracting a value from itself is exact, so this element is compared strictly and its
    // neighbours with a tolerance.
    EXPECT_EQ(compass[1], 0.0f);
    EXPECT_FLOAT_EQ(compass[2], -halfPi);

    // The double sum of the generic level keeps the unit; single-precision sums lose it.
    const float big[] = {1e8f, 1.0f, -1e8f}, ones[] = {1, 1, 1};
    float dot = -1;
    ASSERT_EQ(VecDotTable[level](big, ones, 3, &dot), 0);
    // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8 and the sum ends at 0. A double
    // holds 100000001 exactly and ends at 1.
    EXPECT_EQ(dot, level == kLevelGeneric ? 1.0f : 0.0f);

    const float three = 3.0f;
    // One element, with both sources at the same address.
    ASSERT_EQ(VecDotTable[level](&three, &three, 1, &dot), 0);
    EXPECT_EQ(dot, 9.0f);
  });
}

TEST(ArithmeticTest, DotProductIsWithinSinglePrecisionRounding) {
  const std::vector<float> a = Testing::RandomFloats(1100, -2.0f, 2.0f, 7);
  const std::vector<float> b = Testing::RandomFloats(1100, -2.0f, 2.0f, 8);
  const auto lengths = Testing::LengthGrid({15, 16, 32, 1000});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      for (std::size_t offsetA : {0, 4, 8, 12}) {
        for (std::size_t offsetB : {0, 4, 8}) {
          const GuardedFloats first(std::vector<float>(a.begin(), a.begin() + n), offsetA);
          const GuardedFloats second(std::vector<float>(b.begin(), b.begin() + n), offsetB);
          // If the call stored nothing, the NaN would fail the check below.
          float result = kNaN;
          ExpectFpStatePreserved(
              [&] { ASSERT_EQ(VecDotTable[level](first.data(), second.data(), n, &result), 0); });
          double exact = 0, magnitude = 0;
          for (std::int32_t i = 0; i < n; ++i) {
            // The products are exact in double, and so the reference carries only the far smaller
            // rounding of double additions.
            exact += double(a[i]) * b[i];
            // The tolerance follows the sum of absolute products and not the result, because terms
            // of opposite sign can cancel to nearly nothing while their rounding errors remain.
            magnitude += std::fabs(double(a[i]) * b[i]);
          }
          // For n = 1000 the allowed error is 1e-4 times the magnitude. The added 1e-30 keeps the
          // tolerance above zero if all the products vanish.
          ASSERT_NEAR(result, exact, 1e-7 * n * magnitude + 1e-30)
              << n << " +" << offsetA << " +" << offsetB;
        }
      }
    }
  });
}

TEST(ArithmeticTest, RampFollowsItsSingleElementFormulaEverywhere) {
  const auto lengths = Testing::LengthGrid({8, 12, 1000});
  ForEachLevel([&](std::int32_t level) {
    for (std::int32_t n : lengths) {
      // Dividing by n keeps the ramp between 0.1 and 1 at any length; for n = 10 the last element
      // is 0.1 + 0.9 * 0.9 = 0.91.
      const float offset = 0.1f, slope = 0.9f / n;
      for (std::size_t dstOffset : {0, 4, 8, 12}) {
        GuardedFloats dst(n, dstOffset);
        ExpectFpStatePreserved(
            [&] { ASSERT_EQ(VecRampTable[level](dst.data(), n, offset, slope), 0); });
        for (std::int32_t i = 0; i < n; ++i) {
          // Levels up to kLevelSse are expected to work in double and round once, the later ones
          // to round in float after the product and again after the sum. The last bit can differ
          // between the two, so a bit-exact check needs both formulas.
          const float expected = level <= kLevelSse
                                     ? static_cast<float>(double(offset) + double(i) * slope)
                                     : static_cast<float>(i) * slope + offset;
          ASSERT_EQ(Bits(dst.At(i)), Bits(expected)) << n << " i " << i << " +" << dstOffset;
        }
        // Checks the end of the ramp against its mathematical value, whichever formula the level
        // follows.
        EXPECT_NEAR(dst.At(n - 1), 0.1 + 0.9 * (n - 1) / n, 1e-6);
        ASSERT_TRUE(dst.GuardsIntact());
      }
    }
  });
}

}  // namespace
}  // namespace SignalKernels
