#include "tools/lossmeter/PeriodLossMeter.h"

#include <gtest/gtest.h>

namespace lossmeter {
namespace {

using std::chrono::microseconds;
constexpr double kPeriod = 0.001;

// One call of the callback: when, and for which half of the buffer.
struct Call {
  int atMicroseconds;
  std::uint32_t half;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
  std::uint64_t lost;
  double longestGapMs;
};

class Meter : public ::testing::TestWithParam<Case> {};

TEST_P(Meter, CountsThePeriodsTheCallsLeftOut) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  for (Call call : GetParam().calls) meter.Period(call.half, start + microseconds(call.atMicroseconds));
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(GetParam().lost, loss.lost);
  EXPECT_EQ(GetParam().calls.size(), loss.periods);
  EXPECT_NEAR(GetParam().longestGapMs, loss.longestGapSeconds * 1000, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Meter,
    ::testing::Values(Case{"OnTime", {{0, 0}, {1000, 1}, {2000, 0}, {3000, 1}}, 0, 1.0},
                      // Late and early calls that still come one per period lose nothing.
                      Case{"Jittered", {{0, 0}, {1600, 1}, {2100, 0}, {3000, 1}, {4400, 0}, {5000, 1}}, 0, 1.6},
                      Case{"OneMissed", {{0, 0}, {1000, 1}, {3000, 1}, {4000, 0}}, 1, 2.0},
                      Case{"ThreeMissedLate", {{0, 0}, {1000, 1}, {4900, 1}, {6000, 0}}, 3, 3.9},
                      // Two periods handed over within one wake-up: the program
                      // reads only the newer half, and the older one is lost
                      // though the calls fill the time; woken again by the
                      // newer one, it reads that half twice.
                      Case{"TwoHandedOverAtOnce", {{0, 0}, {1000, 1}, {2300, 1}, {3000, 0}}, 1, 1.3},
                      Case{"TwoHandedOverAtOnceAndReadTwice", {{0, 0}, {1000, 1}, {1900, 1}, {2100, 1}, {3000, 0}}, 1,
                           1.0},
                      Case{"SameHalfAfterTwoPeriods", {{0, 0}, {1000, 1}, {3000, 1}, {4000, 0}}, 1, 2.0},
                      Case{"None", {}, 0, 0.0}, Case{"One", {{500, 0}}, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeterRestart, TheTimeBetweenTwoStreamsIsNoLossAndBothCount) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  for (Call call : {Call{0, 0}, Call{1000, 1}, Call{3000, 1}}) {
    meter.Period(call.half, start + microseconds(call.atMicroseconds));
  }
  meter.Restart(2 * kPeriod);
  // The new stream may begin with either half.
  for (Call call : {Call{50'000, 1}, Call{52'000, 0}, Call{54'000, 1}}) {
    meter.Period(call.half, start + microseconds(call.atMicroseconds));
  }
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(6u, loss.periods);
  EXPECT_EQ(7u, loss.expected);
  EXPECT_EQ(1u, loss.lost);
  EXPECT_NEAR(0.007, loss.spanSeconds, 1e-9);
  EXPECT_EQ("continuity: 6 of 7 periods in 0.007 s, 1 lost, longest gap 2.0 ms", Describe(loss));
}

TEST(MeterAgainstTake, ATakeThatStoppedEarlyLosesWhatItNeverHadAndAWholeOneNothing) {
  struct TakeCase {
    const char* name;
    int periods;  // on time, from the take's first period
    std::uint64_t takePeriods;
    std::uint64_t lost;
  };
  const TakeCase cases[] = {
      {"a whole take", 20, 20, 0},
      {"a take that stopped after 5 of 20 periods", 5, 20, 15},
      {"a take that never had a period", 0, 20, 20},
  };
  for (const TakeCase& c : cases) {
    PeriodLossMeter meter(kPeriod);
    const auto start = PeriodLossMeter::Clock::time_point{};
    for (int i = 0; i < c.periods; ++i) meter.Period(std::uint32_t(i % 2), start + microseconds(1000 * i));
    const PeriodLoss loss = AgainstTake(meter.Result(), c.takePeriods);
    EXPECT_EQ(c.takePeriods, loss.expected) << c.name;
    EXPECT_EQ(c.lost, loss.lost) << c.name;
    EXPECT_EQ(std::uint64_t(c.periods), loss.periods) << c.name;
  }
}

// A take that runs on the clock until its end lacks the whole periods after
// its last call; a call that ends the last period, early or late, leaves none.
TEST(MeterShortOfTheEnd, CountsTheWholePeriodsAfterTheLastCall) {
  struct EndCase {
    const char* name;
    int lastCallAtMicroseconds;  // of calls every period from 0
    int endAtMicroseconds;
    std::uint64_t periodsShort;
  };
  const EndCase cases[] = {
      {"calls up to the end", 10'000, 10'000, 0},
      {"the last call a little early", 10'000, 10'400, 0},
      {"the last call after the end", 10'000, 9'600, 0},
      {"calls that stopped 5 periods before the end", 5'000, 10'000, 5},
      {"calls that stopped 4.6 periods before the end", 5'000, 9'600, 4},
  };
  for (const EndCase& c : cases) {
    PeriodLossMeter meter(kPeriod);
    const auto start = PeriodLossMeter::Clock::time_point{};
    for (int at = 0; at <= c.lastCallAtMicroseconds; at += 1000) {
      meter.Period(std::uint32_t(at / 1000 % 2), start + microseconds(at));
    }
    EXPECT_EQ(c.periodsShort, meter.PeriodsShortOf(start + microseconds(c.endAtMicroseconds))) << c.name;
    EXPECT_EQ(start, meter.FirstPeriod()) << c.name;
    EXPECT_EQ(start + microseconds(c.lastCallAtMicroseconds), meter.LastPeriod()) << c.name;
  }
  // After a new stream is set up, the time since the old one's last call still counts, at the new length.
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  meter.Period(0, start);
  meter.Restart(2 * kPeriod);
  EXPECT_EQ(5u, meter.PeriodsShortOf(start + microseconds(10'000)));
  EXPECT_FALSE(PeriodLossMeter(kPeriod).FirstPeriod());
}

}  // namespace
}  // namespace lossmeter
