// Every order, level, scaling flag and placement of the real transforms against a
// double-precision reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"
#include "analyzer/dsp/tests/fft/FftReference.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {
namespace {

constexpr std::int32_t kAllFlags[] = {kFftScaleForward, kFftScaleInverse, kFftScaleSqrt,
                                      kFftScaleNone};
// Above order 18 two flags keep the run short; between them every scale word is exercised.
// Above order 20 one flag that scales both directions.
constexpr std::int32_t kLargeOrderFlags[] = {kFftScaleForward, kFftScaleSqrt};
constexpr std::int32_t kLargestOrderFlags[] = {kFftScaleSqrt};
constexpr int kLargestAllFlagsOrder = 18;
constexpr int kLargestTwoFlagsOrder = 20;

// rms error within 2 log2(N) 2^-24 of the reference's rms; the largest error within 8 times that.
constexpr double kRmsConstant = 2.0;
constexpr double kMaxConstant = 16.0;

// Factor expected on top of the unscaled reference. For 16 points it is 1/16 with
// kFftScaleForward, 1/4 with kFftScaleSqrt and 1 with the other flags, kFftScaleInverse included.
double ForwardScale(std::int32_t flag, std::size_t points) {
  if (flag == kFftScaleForward) return 1.0 / points;
  if (flag == kFftScaleSqrt) return 1.0 / std::sqrt(static_cast<double>(points));
  return 1.0;
}
double InverseScale(std::int32_t flag, std::size_t points) {
  if (flag == kFftScaleInverse) return 1.0 / points;
  if (flag == kFftScaleSqrt) return 1.0 / std::sqrt(static_cast<double>(points));
  return 1.0;
}

// Takes the unscaled reference and the factor separately, so one reference serves all flags. The
// rms limit catches a general loss of accuracy, the looser maximum a single bad element.
void ExpectClose(const float* actual, const std::vector<double>& expected, double scale,
                 int order, const char* what) {
  const RelativeError error = CompareScaled(actual, expected, scale);
  EXPECT_LE(error.rms, FftErrorBound(kRmsConstant, order)) << what;
  EXPECT_LE(error.max, FftErrorBound(kMaxConstant, order)) << what;
}

// Computes the reference once, since it depends on the order alone, then runs each level and flag
// against it. The seed also follows from the order, so a failure repeats with the same input.
void CheckOrder(int order, std::span<const std::int32_t> flags) {
  const std::size_t points = std::size_t{1} << order;
  const std::vector<float> x = RandomFloats(points, -1.0f, 1.0f, 17 + order);
  const std::vector<double> spectrum = ReferencePackedSpectrum(x);
  // The inverse starts from the reference spectrum rounded to float, not from the forward output,
  // so an error in one direction cannot cancel one in the other.
  const std::vector<float> spectrumFloats(spectrum.begin(), spectrum.end());
  const std::vector<double> samples(x.begin(), x.end());
  ForEachLevel([&](std::int32_t level) {
    const RealFftLevelMembers& members = kRealFftLevelMembers[level];
    for (std::int32_t flag : flags) {
      SCOPED_TRACE("order " + std::to_string(order) + " flag " + std::to_string(flag));
      ScopedSpec spec(level, order, flag);
      ASSERT_EQ(spec.status(), kStatusOk);
      std::int32_t workBytes = 0;
      ASSERT_EQ(members.getBufferSize(spec.get(), &workBytes), kStatusOk);
      // A work buffer 4 bytes past a 32-byte boundary: used from the next boundary.
      AlignedFloats work(workBytes / 4 + 1, 1);
      // When the spec asks for no work memory, the calls below get a null pointer.
      auto* workBuffer = workBytes > 0 ? reinterpret_cast<std::uint8_t*>(work.data()) : nullptr;

      AlignedFloats outOfPlace(points);
      ASSERT_EQ(RealFftForwardTable[level](x.data(), outOfPlace.data(), spec.get(), workBuffer),
                kStatusOk);
      ExpectClose(outOfPlace.data(), spectrum, ForwardScale(flag, points), order, "forward");

      AlignedFloats inPlace(points);
      std::memcpy(inPlace.data(), x.data(), points * sizeof(float));
      // This call gets no work buffer, so the bitwise comparison below covers both the placement
      // and the source of the work memory. Even a zero of the other sign would fail it.
      ASSERT_EQ(RealFftForwardTable[level](inPlace.data(), inPlace.data(), spec.get(), nullptr),
                kStatusOk);
      EXPECT_EQ(std::memcmp(inPlace.data(), outOfPlace.data(), points * sizeof(float)), 0)
          << "in place differs from out of place";

      ASSERT_EQ(members.inverse(spectrumFloats.data(), outOfPlace.data(), spec.get(), workBuffer),
                kStatusOk);
      // An unscaled inverse of an unscaled spectrum gives the samples times the number of points,
      // hence the extra factor. For 16 points the samples come back times 1 with kFftScaleInverse,
      // 4 with kFftScaleSqrt and 16 with the other flags.
      ExpectClose(outOfPlace.data(), samples, points * InverseScale(flag, points), order,
                  "inverse");
      std::memcpy(inPlace.data(), spectrumFloats.data(), points * sizeof(float));
      ASSERT_EQ(members.inverse(inPlace.data(), inPlace.data(), spec.get(), nullptr), kStatusOk);
      EXPECT_EQ(std::memcmp(inPlace.data(), outOfPlace.data(), points * sizeof(float)), 0)
          << "inverse in place differs from out of place";
    }
  });
}

class RealFftEveryOrder : public ::testing::TestWithParam<int> {};

TEST_P(RealFftEveryOrder, ForwardAndInverseMatchTheReferenceAtEveryLevelFlagAndPlacement) {
  const int order = GetParam();
  if (order <= kLargestAllFlagsOrder) {
    CheckOrder(order, kAllFlags);
  } else if (order <= kLargestTwoFlagsOrder) {
    CheckOrder(order, kLargeOrderFlags);
  } else {
    CheckOrder(order, kLargestOrderFlags);
  }
}

// Range leaves out its end, so the orders run from 0, a one-point transform, to 22.
INSTANTIATE_TEST_SUITE_P(Orders0To22, RealFftEveryOrder, ::testing::Range(0, 23));

// Orders 23 to 28 need up to about 20 GiB with their references; run with
// --gtest_also_run_disabled_tests.
class RealFftLargeOrder : public ::testing::TestWithParam<int> {};

TEST_P(RealFftLargeOrder, DISABLED_ForwardAndInverseMatchTheReference) {
  CheckOrder(GetParam(), kLargestOrderFlags);
}

INSTANTIATE_TEST_SUITE_P(Orders23To28, RealFftLargeOrder, ::testing::Range(23, 29));

// Orders 29 and 30: a spec is built where the memory allows it, else refused with -9; a built
// one transforms an impulse into a flat spectrum.
class RealFftLargestOrder : public ::testing::TestWithParam<int> {};

TEST_P(RealFftLargestOrder, DISABLED_IsBuiltOrRefusedForMemoryAndTransformsAnImpulse) {
  const int order = GetParam();
  const std::size_t points = std::size_t{1} << order;
  ForEachLevel([&](std::int32_t level) {
    ScopedSpec spec(level, order, kFftScaleNone);
    if (spec.status() == kStatusNoMemory) {
      return;
    }
    ASSERT_EQ(spec.status(), kStatusOk);
    AlignedFloats data(points);
    // The test's own buffer may fail too: order 30 takes 4 GiB of floats.
    if (data.data() == nullptr) {
      return;
    }
    std::memset(data.data(), 0, points * sizeof(float));
    data.data()[0] = 1.0f;
    // With a null work buffer the call may still run out of memory after the spec was built, so
    // both statuses pass.
    const KernelStatus status = RealFftForwardTable[level](data.data(), data.data(), spec.get(),
                                                           nullptr);
    ASSERT_TRUE(status == kStatusOk || status == kStatusNoMemory) << status;
    if (status != kStatusOk) {
      return;
    }
    // The expected values fit a packed layout: the real part of bin 0 comes first, then bin k has
    // its real part at 2k - 1 and its imaginary part at 2k. An impulse at sample 0 has real parts
    // of 1 and imaginary parts of 0, so points / 2 holds 0 while its neighbour points / 2 - 1
    // holds 1.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, points / 2 - 1, points - 1}) {
      EXPECT_EQ(data.data()[i], 1.0f) << i;
    }
    EXPECT_EQ(data.data()[points / 2], 0.0f);
  });
}

INSTANTIATE_TEST_SUITE_P(Orders29And30, RealFftLargestOrder, ::testing::Range(29, 31));

}  // namespace
}  // namespace SignalKernels::Testing
