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

// The silence between two streams (the host set the driver up again after a
// reset) is audio the take never had: the whole periods of the new length
// before the new stream's first call, which ends a period of its own.
TEST(MeterRestart, TheSilenceBetweenTwoStreamsIsLostAndBothStreamsCount) {
  struct RestartCase {
    const char* name;
    int newStreamAtMicroseconds;  // calls every 2 ms from there
    std::uint64_t lostBetween;
  };
  const RestartCase cases[] = {
      {"a silence of 44 ms", 49'000, 22},
      {"a silence of 44.8 ms", 49'800, 22},
      {"a silence of 45.2 ms", 50'200, 23},
      {"a new stream a period after the old one's last call", 5'000, 0},
      {"a new stream within a period", 3'500, 0},
  };
  for (const RestartCase& c : cases) {
    PeriodLossMeter meter(kPeriod);
    const auto start = PeriodLossMeter::Clock::time_point{};
    // One period lost within the first stream.
    for (Call call : {Call{0, 0}, Call{1000, 1}, Call{3000, 1}}) {
      meter.Period(call.half, start + microseconds(call.atMicroseconds));
    }
    meter.Restart(2 * kPeriod);
    // The new stream may begin with either half.
    for (int i = 0; i < 3; ++i) {
      meter.Period(std::uint32_t(1 - i % 2), start + microseconds(c.newStreamAtMicroseconds + 2000 * i));
    }
    PeriodLoss loss = meter.Result();
    EXPECT_EQ(6u, loss.periods) << c.name;
    EXPECT_EQ(7u + c.lostBetween, loss.expected) << c.name;
    EXPECT_EQ(1u + c.lostBetween, loss.lost) << c.name;
    EXPECT_EQ(c.lostBetween, loss.lostBetweenStreams) << c.name;
    EXPECT_EQ(1u, loss.streamsJoined) << c.name;
    EXPECT_NEAR(0.007, loss.spanSeconds, 1e-9) << c.name;
  }
}

TEST(MeterRestart, AStreamBeforeAnyCallJoinsNothing) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  meter.Restart(2 * kPeriod);
  meter.Restart(2 * kPeriod);
  for (Call call : {Call{50'000, 1}, Call{52'000, 0}, Call{54'000, 1}}) {
    meter.Period(call.half, start + microseconds(call.atMicroseconds));
  }
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(0u, loss.lost);
  EXPECT_EQ(0u, loss.streamsJoined);
  EXPECT_EQ("continuity: 3 of 3 periods in 0.004 s, 0 lost, longest gap 2.0 ms", Describe(loss));
}

// Two resets in a row, the second before the first's stream had a call: one
// silence, from the last call of all.
TEST(MeterRestart, ResetsInARowMakeOneSilence) {
  PeriodLossMeter meter(kPeriod);
  const auto start = PeriodLossMeter::Clock::time_point{};
  meter.Period(0, start);
  meter.Restart(kPeriod);
  meter.Restart(2 * kPeriod);
  meter.Period(1, start + microseconds(10'000));
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(4u, loss.lostBetweenStreams);
  EXPECT_EQ(1u, loss.streamsJoined);
  EXPECT_EQ("continuity: 2 of 6 periods in 0.000 s, 4 lost, longest gap 0.0 ms", Describe(loss));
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
