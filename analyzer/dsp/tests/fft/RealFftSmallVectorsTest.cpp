// Small vectors whose spectra are known exactly, and the work-buffer rules of the transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {
namespace {

// Creates a spec for one level and frees it through the table of that same level. The check is
// EXPECT because an ASSERT cannot be used in a constructor; after a failed creation the test goes
// on with whatever spec holds.
struct Spec {
  Spec(std::int32_t level, std::int32_t order, std::int32_t flag) : level(level) {
    EXPECT_EQ(RealFftCreateTable[level](&spec, order, flag, 0), kStatusOk);
  }
  ~Spec() { RealFftFreeTable[level](spec); }
  std::int32_t level;
  RealFftSpec* spec = nullptr;
};

// Runs one out-of-place transform with no work buffer. The length of x must be a power of two,
// since its base-2 logarithm is cast to the order.
std::vector<float> Forward(std::int32_t level, const std::vector<float>& x, std::int32_t flag) {
  const Spec s(level, static_cast<std::int32_t>(std::log2(x.size())), flag);
  std::vector<float> out(x.size());
  EXPECT_EQ(RealFftForwardTable[level](x.data(), out.data(), s.spec, nullptr), kStatusOk);
  return out;
}

TEST(RealFftSmallVectors, OneTwoAndFourPoints) {
  ForEachLevel([](std::int32_t level) {
    EXPECT_EQ(Forward(level, {3}, kFftScaleNone), std::vector<float>{3});
    EXPECT_EQ(Forward(level, {3}, kFftScaleForward), std::vector<float>{3});
    EXPECT_EQ(Forward(level, {3, 5}, kFftScaleNone), (std::vector<float>{8, -2}));
    EXPECT_EQ(Forward(level, {3, 5}, kFftScaleForward), (std::vector<float>{4, -1}));
    // For {1, 2, 3, 4} bin 0 is 10, bin 1 is (1 - 3) + i(4 - 2) = -2 + 2i, and bin 2 is 1 - 2 + 3
    // - 4 = -2. The inverse-scaling flag leaves the forward result unscaled, while the square-root
    // flag below divides by 2.
    EXPECT_EQ(Forward(level, {1, 2, 3, 4}, kFftScaleInverse), (std::vector<float>{10, -2, 2, -2}));
    EXPECT_EQ(Forward(level, {1, 2, 3, 4}, kFftScaleSqrt), (std::vector<float>{5, -1, 1, -1}));
  });
}

TEST(RealFftSmallVectors, AnImpulseHasAFlatSpectrumAtEveryOrder) {
  ForEachLevel([](std::int32_t level) {
    for (std::int32_t order = 0; order <= 13; ++order) {
      std::vector<float> x(std::size_t{1} << order, 0.0f);
      x[0] = 1;
      const std::vector<float> packed = Forward(level, x, kFftScaleInverse);
      for (std::size_t i = 0; i < packed.size(); ++i) {
        // Slot 0 and the odd slots hold real parts and the other even slots imaginary parts, so
        // four points give {1, 1, 0, 1}.
        const bool real = i == 0 || i % 2 == 1 || i == packed.size() - 1;
        ASSERT_EQ(packed[i], real ? 1.0f : 0.0f) << "order " << order << " index " << i;
      }
    }
  });
}

TEST(RealFftSmallVectors, AConstantHasOnlyADcValue) {
  ForEachLevel([](std::int32_t level) {
    // The sum of 16384 ones is exact in float, so bin 0 is compared for equality; the other bins
    // only have to cancel to within rounding.
    const std::vector<float> packed = Forward(level, std::vector<float>(16384, 1.0f),
                                              kFftScaleInverse);
    EXPECT_EQ(packed[0], 16384.0f);
    for (std::size_t i = 1; i < packed.size(); ++i) ASSERT_NEAR(packed[i], 0.0f, 1e-3) << i;
  });
}

TEST(RealFftSmallVectors, RoundTripsInPlaceReturnTheInputOrNTimesIt) {
  ForEachLevel([](std::int32_t level) {
    for (std::int32_t order : {0, 1, 2, 3, 4, 5, 9, 12}) {
      const std::size_t points = std::size_t{1} << order;
      const std::vector<float> x = RandomFloats(points, -1, 1, order);
      for (std::int32_t flag : {kFftScaleInverse, kFftScaleNone}) {
        const Spec s(level, order, flag);
        std::vector<float> data = x;
        // Source and destination are the same buffer in both directions, so a kernel that
        // overwrites input it still needs would show up here.
        ASSERT_EQ(RealFftForwardTable[level](data.data(), data.data(), s.spec, nullptr), kStatusOk);
        ASSERT_EQ(kRealFftLevelMembers[level].inverse(data.data(), data.data(), s.spec, nullptr),
                  kStatusOk);
        // Without scaling the round trip multiplies by N, so the tolerance grows with it: at order
        // 12 it is 1e-5 * 4096 * 13, about 0.53, against 0.00013 with inverse scaling.
        const double scale = flag == kFftScaleNone ? static_cast<double>(points) : 1.0;
        for (std::size_t i = 0; i < points; ++i) {
          ASSERT_NEAR(data[i], x[i] * scale, 1e-5 * scale * (order + 1)) << order << " " << i;
        }
      }
    }
  });
}

TEST(RealFftSmallVectors, TheWorkBufferIsUsedFromItsNextBoundaryOnly) {
  ForEachLevel([](std::int32_t level) {
    for (std::int32_t order : {4, 10, 14}) {
      const Spec s(level, order, kFftScaleNone);
      std::int32_t bytes = 0;
      // The size can be 0, in which case the guarded buffer below still gets one float. The
      // generic level reports 1056 bytes at order 14, which makes 264 floats.
      ASSERT_EQ(kRealFftLevelMembers[level].getBufferSize(s.spec, &bytes), kStatusOk);
      const std::size_t points = std::size_t{1} << order;
      const std::vector<float> x = RandomFloats(points, -1, 1, 9);
      std::vector<float> expected(points), out(points);
      ASSERT_EQ(RealFftForwardTable[level](x.data(), expected.data(), s.spec, nullptr), kStatusOk);
      // Exactly the reported size, starting 4 bytes past a boundary; guards catch any overrun.
      GuardedFloats work(std::max(bytes, 4) / 4, 4);
      std::vector<float> data = x;
      ASSERT_EQ(RealFftForwardTable[level](data.data(), data.data(), s.spec, work.bytes()),
                kStatusOk);
      // Equality is exact: neither the caller's buffer nor working in place may change a single
      // bit of the values.
      EXPECT_EQ(data, expected);
      EXPECT_TRUE(work.GuardsIntact());
    }
  });
}

// One buffer goes through all three refused calls and is compared once at the end, so a write by
// any of them is caught. Each call has exactly one null argument: the destination, the source,
// then the spec.
TEST(RealFftSmallVectors, RefusedCallsWriteNothing) {
  ForEachLevel([](std::int32_t level) {
    const Spec s(level, 5, kFftScaleNone);
    std::vector<float> data(32, 2.0f);
    EXPECT_EQ(RealFftForwardTable[level](data.data(), nullptr, s.spec, nullptr),
              kStatusNullPointer);
    EXPECT_EQ(kRealFftLevelMembers[level].inverse(nullptr, data.data(), s.spec, nullptr),
              kStatusNullPointer);
    EXPECT_EQ(kRealFftLevelMembers[level].inverse(data.data(), data.data(), nullptr, nullptr),
              kStatusNullPointer);
    EXPECT_EQ(data, std::vector<float>(32, 2.0f));
  });
}

}  // namespace
}  // namespace SignalKernels::Testing
