#include <gtest/gtest.h>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/tests/support/LevelTesting.h"

namespace SignalKernels {
namespace {

// The x87-style double sum of the generic level keeps the unit that single-precision sums lose,
// which shows which level an entry reached.
float DotThroughTheEntry() {
  const float big[] = {1e8f, 1.0f, -1e8f}, ones[] = {1, 1, 1};
  float result = -1;
  EXPECT_EQ(VecDot(big, ones, 3, &result), kStatusOk);
  return result;
}

TEST(DispatchTest, EntriesRunTheGenericLevelUntilALevelIsChosen) {
  ASSERT_EQ(SimdLevel, kLevelGeneric);  // nothing in this program has chosen a level
  EXPECT_EQ(DotThroughTheEntry(), 1.0f);
}

TEST(DispatchTest, EntriesJumpToTheMemberOfTheCurrentLevel) {
  const std::int32_t levelBefore = SimdLevel;
  Testing::ForEachLevel([](std::int32_t level) {
    SimdLevel = level;
    EXPECT_EQ(DotThroughTheEntry(), level == kLevelGeneric ? 1.0f : 0.0f);
    float filled[3] = {};
    EXPECT_EQ(VecFill(2.5f, filled, 3), kStatusOk);
    EXPECT_EQ(filled[2], 2.5f);
    EXPECT_EQ(VecFill(2.5f, nullptr, 0), kStatusNullPointer);
  });
  SimdLevel = levelBefore;
}

}  // namespace
}  // namespace SignalKernels
