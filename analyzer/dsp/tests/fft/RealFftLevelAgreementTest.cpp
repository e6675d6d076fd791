// Levels that run the same butterflies in the same groupings agree bit for bit; the fused
// kernels equal reordering plus radix passes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"
#include "analyzer/dsp/tests/fft/FftReference.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels::Testing {
namespace {

// Forward then inverse of one input at one level, both results side by side.
std::vector<float> ForwardAndInverse(std::int32_t level, int order, const std::vector<float>& x) {
  const std::size_t points = x.size();
  ScopedSpec spec(level, order, kFftScaleInverse);
  EXPECT_EQ(spec.status(), kStatusOk);
  std::vector<float> result(2 * points);
  EXPECT_EQ(RealFftForwardTable[level](x.data(), result.data(), spec.get(), nullptr), kStatusOk);
  EXPECT_EQ(kRealFftLevelMembers[level].inverse(result.data(), result.data() + points, spec.get(),
                                                nullptr),
            kStatusOk);
  return result;
}

bool AllLevelsRun(std::initializer_list<std::int32_t> levels) {
  for (std::int32_t level : levels) {
    if (!ProcessorSupportsLevel(level)) return false;
  }
  return true;
}

TEST(RealFftLevelAgreement, SameFactorisationGivesIdenticalResults) {
  if (!AllLevelsRun({kLevelSse, kLevelSse2, kLevelSse3, kLevelSsse3, kLevelSse41})) {
    GTEST_SKIP() << "the processor lacks a vector level";
  }
  for (int order = 4; order <= 17; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const int m = order - 1;
    const std::vector<float> x = RandomFloats(std::size_t{1} << order, -1, 1, order);
    const std::vector<float> sse41 = ForwardAndInverse(kLevelSse41, order, x);
    // SSE3 blocks by 1024 points and SSSE3/SSE4.1 by 2048; SSE3 at complex order 16 reorders
    // and runs the radix passes where the others fuse: no value changes.
    EXPECT_EQ(ForwardAndInverse(kLevelSse3, order, x), sse41);
    EXPECT_EQ(ForwardAndInverse(kLevelSsse3, order, x), sse41);
    // At even complex orders SSE and SSE2 run the same radix-4 passes as long as they stay off
    // their large-order plans (SSE above 10, SSE2 above 15).
    const std::vector<float> sse2 = ForwardAndInverse(kLevelSse2, order, x);
    if (m % 2 == 0 && m <= 15) {
      EXPECT_EQ(sse2, sse41);
    }
    if (m <= 10) {
      EXPECT_EQ(ForwardAndInverse(kLevelSse, order, x), sse2);
    }
  }
}

}  // namespace
}  // namespace SignalKernels::Testing
