#include "testing/BreaksBesideStalls.h"

#include <gtest/gtest.h>

namespace tessaro_testing {
namespace {

constexpr std::uint32_t kRoadFrames = 64;
constexpr std::uint32_t kRoadRate = 48000;
constexpr std::int64_t kRoadPeriodNs = 1333333;
constexpr std::int64_t kStartNs = 1000000000;
constexpr std::int64_t kMs = 1000000;

// Forty calls a period apart, but for `lateCall`, which came `extraPeriods` periods late (and the rest with it).
PeriodTimeline Timeline(std::int64_t lateCall = -1, std::int64_t extraPeriods = 0) {
  PeriodTimeline timeline{{}, kRoadFrames, kRoadRate};
  for (std::int64_t call = 0; call < 40; ++call) {
    timeline.callNs.push_back(kStartNs + call * kRoadPeriodNs +
                              (lateCall >= 0 && call >= lateCall ? extraPeriods * kRoadPeriodNs : 0));
  }
  return timeline;
}

// A floor of a 64-frame recorded road: a wake-up every 333 us, late after a period.
FloorResult Floor(std::vector<LateWake> stalls) {
  FloorResult floor;
  floor.timing = {333, 1333, 3};
  floor.measured = true;
  floor.late = stalls.size();
  floor.stalls = std::move(stalls);
  return floor;
}

// The time of call `call` of a timeline whose call 10 came two periods late.
std::int64_t Call(std::int64_t call) { return kStartNs + call * kRoadPeriodNs + (call >= 10 ? 2 * kRoadPeriodNs : 0); }

struct BreakCase {
  const char* name;
  PeriodTimeline timeline;
  std::vector<LateWake> stalls;
  std::size_t toneStart;
  std::size_t breakAt;
  double restartMs;
  bool explained;
};

class Break : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Break, IsForgivenOnlyBesideAStallOfTheFloorAsLongAsItNeeds) {
  const BreakCase& c = GetParam();
  const auto unexplained = UnexplainedBreaks({c.breakAt}, c.toneStart, c.timeline, Floor(c.stalls), c.restartMs);
  EXPECT_EQ(c.explained ? 0u : 1u, unexplained.size()) << (unexplained.empty() ? "" : unexplained.front());
}

// Call 10 (frames 640 to 703) came two periods late: a gap of three periods,
// two of them lost; the floor must have been held two periods, less what it
// may not have seen: a wake interval before a stretch of stalls and a share
// of a period (0.44 ms) on each of the two threads it saw nothing of, 1.44 ms.
INSTANTIATE_TEST_SUITE_P(
    Recordings, Break,
    ::testing::ValuesIn(std::vector<BreakCase>{
        {"StallOverTheGap", Timeline(10, 2), {{Call(9) + kMs / 5, 27 * kMs / 10}}, 0, 640, 0, true},
        {"NoLateWake", Timeline(10, 2), {}, 0, 640, 0, false},
        {"StallShorterThanTheGap", Timeline(10, 2), {{Call(9) + kMs / 5, 12 * kMs / 10}}, 0, 640, 0, false},
        {"StallFarFromTheBreak", Timeline(10, 2), {{Call(30), 5 * kMs}}, 0, 640, 0, false},
        {"StallsInTurnOnTwoProcessors",
         Timeline(10, 2),
         {{Call(9) + kMs / 10, 13 * kMs / 10}, {Call(9) + 14 * kMs / 10, 13 * kMs / 10}},
         0,
         640,
         0,
         true},
        // Two threads held in turn, each less than the road allows: a wake
        // interval unseen before each and a share on the third, 1.6 of 1.56 ms.
        {"ShorterStallsOfTwoThreadsInTurn",
         Timeline(10, 2),
         {{Call(9) + kMs / 10, 8 * kMs / 10}, {Call(9) + 16 * kMs / 10, 8 * kMs / 10}},
         0,
         640,
         0,
         true},
        {"OneStallEveryFloorThreadSaw",
         Timeline(10, 2),
         {{Call(9) + kMs / 5, 12 * kMs / 10}, {Call(9) + kMs / 5, 12 * kMs / 10}, {Call(9) + kMs / 5, 12 * kMs / 10}},
         0,
         640,
         0,
         false},
        {"StalePeriodBesideAStall", Timeline(), {{kStartNs + 9 * kRoadPeriodNs, 14 * kMs / 10}}, 0, 640, 0, true},
        {"StalePeriodWithNoStall", Timeline(), {{kStartNs + 20 * kRoadPeriodNs, 14 * kMs / 10}}, 0, 640, 0, false},
        // Played back with a round trip of 200 frames: output written late at
        // call 9 or 10 comes back in the recording three periods later.
        {"PlayedBackARoundTripAfterTheStall",
         Timeline(),
         {{kStartNs + 9 * kRoadPeriodNs, 14 * kMs / 10}},
         200,
         840,
         0,
         true},
        {"RecordedNotARoundTripAfterTheStall",
         Timeline(),
         {{kStartNs + 9 * kRoadPeriodNs, 14 * kMs / 10}},
         0,
         840,
         0,
         false},
        // A 30 ms gap where a 6 ms stall brought a restart of 25 ms.
        {"GapWithTheRestartTheStallBrought", Timeline(10, 22), {{Call(9) + kMs, 6 * kMs}}, 0, 640, 25, true},
        {"GapLongerThanTheStallWithoutARestart", Timeline(10, 22), {{Call(9) + kMs, 6 * kMs}}, 0, 640, 0, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Break, SaysWhenItCameAndWhereTheNearestStallWas) {
  const auto unexplained = UnexplainedBreaks({640, 1500}, 0, Timeline(10, 2), Floor({{Call(30), 5 * kMs}}));
  ASSERT_EQ(2u, unexplained.size());
  EXPECT_EQ(
      "break at frame 640, call 10 at 16.0 ms into the run after a gap of 4.0 ms: the floor was held 0.0 ms between "
      "10.7 and 17.3 ms, needed 1.3 ms; the nearest stall of the floor was due at 42.7 ms, 5.0 ms late",
      unexplained[0]);
  EXPECT_EQ(0u, unexplained[1].find("break at frame 1500, call 23 at ")) << unexplained[1];
}

TEST(Break, PastTheCallsStampedIsNeverForgiven) {
  EXPECT_EQ(1u, UnexplainedBreaks({64 * 40}, 0, Timeline(), Floor({{kStartNs + 39 * kRoadPeriodNs, 5 * kMs}})).size());
}

}  // namespace
}  // namespace tessaro_testing
