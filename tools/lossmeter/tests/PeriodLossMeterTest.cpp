#include "tools/lossmeter/PeriodLossMeter.h"

#include <gtest/gtest.h>

namespace lossmeter {
namespace {

using std::chrono::microseconds;
constexpr double kPeriod = 0.001;

struct Case {
  const char* name;
  std::vector<int> callsAtMicroseconds;
  std::uint64_t lost;
  double longestGapMs;
};

class Meter : public ::testing::TestWithParam<Case> {};

TEST_P(Meter, CountsThePeriodsTheCallsLeftOut) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  for (int at : GetParam().callsAtMicroseconds) meter.Period(start + microseconds(at));
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(GetParam().lost, loss.lost);
  EXPECT_EQ(GetParam().callsAtMicroseconds.size(), loss.periods);
  EXPECT_NEAR(GetParam().longestGapMs, loss.longestGapSeconds * 1000, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Calls, Meter,
                         ::testing::Values(Case{"OnTime", {0, 1000, 2000, 3000}, 0, 1.0},
                                           // Late and early calls that still come one per period lose nothing.
                                           Case{"Jittered", {0, 1600, 2100, 3000, 4400, 5000}, 0, 1.6},
                                           Case{"OneMissed", {0, 1000, 3000, 4000}, 1, 2.0},
                                           Case{"ThreeMissedLate", {0, 1000, 4900, 6000}, 3, 3.9},
                                           Case{"None", {}, 0, 0.0}, Case{"One", {500}, 0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeterRestart, TheTimeBetweenTwoStreamsIsNoLossAndBothCount) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  for (int at : {0, 1000, 3000}) meter.Period(start + microseconds(at));
  meter.Restart(2 * kPeriod);
  for (int at : {50'000, 52'000, 54'000}) meter.Period(start + microseconds(at));
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(6u, loss.periods);
  EXPECT_EQ(7u, loss.expected);
  EXPECT_EQ(1u, loss.lost);
  EXPECT_NEAR(0.007, loss.spanSeconds, 1e-9);
  EXPECT_EQ("continuity: 6 of 7 periods in 0.007 s, 1 lost, longest gap 2.0 ms", Describe(loss));
}

}  // namespace
}  // namespace lossmeter
