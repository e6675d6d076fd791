#include "tools/lossmeter/PeriodLossMeter.h"

#include <gtest/gtest.h>

namespace lossmeter {
namespace {

constexpr double kPeriod = 0.001;

// A time on the meter's clock, from a fixed start.
PeriodLossMeter::Clock::time_point At(int microseconds) {
  return PeriodLossMeter::Clock::time_point{} + std::chrono::microseconds(microseconds);
}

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
  for (Call call : GetParam().calls) meter.Period(call.half, At(call.atMicroseconds));
  PeriodLoss loss = meter.Result();
  EXPECT_EQ(GetParam().lost, loss.lost);
  EXPECT_EQ(GetParam().calls.size(), loss.periods);
  EXPECT_NEAR(GetParam().longestGapMs, loss.longestGapSeconds * 1000, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Meter,
    ::testing::Values(
        Case{"OnTime", {{0, 0}, {1000, 1}, {2000, 0}, {3000, 1}}, 0, 1.0},
        // Late and early calls that still come one per period lose nothing.
        Case{"Jittered", {{0, 0}, {1600, 1}, {2100, 0}, {3000, 1}, {4400, 0}, {5000, 1}}, 0, 1.6},
        Case{"OneMissed", {{0, 0}, {1000, 1}, {3000, 1}, {4000, 0}}, 1, 2.0},
        Case{"ThreeMissedLate", {{0, 0}, {1000, 1}, {4900, 1}, {6000, 0}}, 3, 3.9},
        // Two periods handed over within one wake-up: the program
        // reads only the newer half, and the older one is lost
        // though the calls fill the time; woken again by the
        // newer one, it reads that half twice.
        Case{"TwoHandedOverAtOnce", {{0, 0}, {1000, 1}, {2300, 1}, {3000, 0}}, 1, 1.3},
        Case{"TwoHandedOverAtOnceAndReadTwice", {{0, 0}, {1000, 1}, {1900, 1}, {2100, 1}, {3000, 0}}, 1, 1.0},
        Case{"SameHalfAfterTwoPeriods", {{0, 0}, {1000, 1}, {3000, 1}, {4000, 0}}, 1, 2.0}, Case{"None", {}, 0, 0.0},
        Case{"One", {{500, 0}}, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The silence between two streams (the host set the driver up again after a
// reset) is audio the take never had: the whole periods of the new length
// before the new stream's first call, which ends a period of its own.
struct Silence {
  const char* name;
  int newStreamAtMicroseconds;  // calls every 2 ms from there
  std::uint64_t lostBetween;
};

class MeterSilence : public ::testing::TestWithParam<Silence> {};

TEST_P(MeterSilence, TheSilenceBetweenTwoStreamsIsLostAndBothStreamsCount) {
  PeriodLossMeter meter(kPeriod);
  // One period lost within the first stream.
  for (Call call : {Call{0, 0}, Call{1000, 1}, Call{3000, 1}}) meter.Period(call.half, At(call.atMicroseconds));
  meter.Restart(2 * kPeriod);
  // The new stream may begin with either half.
  for (int i = 0; i < 3; ++i) {
    meter.Period(std::uint32_t(1 - i % 2), At(GetParam().newStreamAtMicroseconds + 2000 * i));
  }
  const PeriodLoss loss = meter.Result();
  const std::uint64_t between = GetParam().lostBetween;
  EXPECT_EQ(6u, loss.periods);
  EXPECT_EQ(7u + between, loss.expected);
  EXPECT_EQ(1u + between, loss.lost);
  EXPECT_EQ(between, loss.lostBetweenStreams);
  EXPECT_EQ(1u, loss.streamsJoined);
  EXPECT_NEAR(0.007, loss.spanSeconds, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Restarts, MeterSilence,
                         ::testing::Values(Silence{"Of44ms", 49'000, 22}, Silence{"Of44_8ms", 49'800, 22},
                                           Silence{"Of45_2ms", 50'200, 23},
                                           Silence{"OfAPeriodAfterTheLastCall", 5'000, 0},
                                           Silence{"WithinAPeriod", 3'500, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeterRestart, AStreamBeforeAnyCallJoinsNothing) {
  PeriodLossMeter meter(kPeriod);
  meter.Restart(2 * kPeriod);
  meter.Restart(2 * kPeriod);
  for (Call call : {Call{50'000, 1}, Call{52'000, 0}, Call{54'000, 1}}) {
    meter.Period(call.half, At(call.atMicroseconds));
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
  meter.Period(0, At(0));
  meter.Restart(kPeriod);
  meter.Restart(2 * kPeriod);
  meter.Period(1, At(10'000));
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
    int firstCallLateMicroseconds = 0;
  };
  const TakeCase cases[] = {
      {"a whole take", 20, 20, 0},
      {"a take that stopped after 5 of 20 periods", 5, 20, 15},
      {"a take that never had a period", 0, 20, 20},
      // The span from the first call to the last rounds a period short.
      {"a whole take whose first call came 0.7 periods late", 20, 20, 0, 700},
      {"the same, 5 of 20 periods", 5, 20, 15, 700},
  };
  for (const TakeCase& c : cases) {
    PeriodLossMeter meter(kPeriod);
    for (int i = 0; i < c.periods; ++i) {
      meter.Period(std::uint32_t(i % 2), At(i == 0 ? c.firstCallLateMicroseconds : 1000 * i));
    }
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
    for (int at = 0; at <= c.lastCallAtMicroseconds; at += 1000) {
      meter.Period(std::uint32_t(at / 1000 % 2), At(at));
    }
    EXPECT_EQ(c.periodsShort, meter.PeriodsShortOf(At(c.endAtMicroseconds))) << c.name;
    EXPECT_EQ(At(0), meter.FirstPeriod()) << c.name;
    EXPECT_EQ(At(c.lastCallAtMicroseconds), meter.LastPeriod()) << c.name;
  }
  // After a new stream is set up, the time since the old one's last call still counts, at the new length.
  PeriodLossMeter meter(kPeriod);
  meter.Period(0, At(0));
  meter.Restart(2 * kPeriod);
  EXPECT_EQ(5u, meter.PeriodsShortOf(At(10'000)));
  EXPECT_FALSE(PeriodLossMeter(kPeriod).FirstPeriod());
}

// Where the driver counts the periods its interface ran and lost, the meter
// counts by it too, and takes the larger: a period played late leaves no mark
// in the calls, and a burst of calls faster than the clock fills the time.
TEST(MeterWithTheDriversCount, TakesThePeriodsTheDriverRanAndLostWhereTheCallsShowFewer) {
  struct CountedCall {
    int atMicroseconds;
    std::uint32_t half;
    DriverCount counted;
  };
  struct CountedCase {
    const char* name;
    std::vector<CountedCall> calls;
    std::uint64_t expected, lost;
  };
  const CountedCase cases[] = {
      {"none lost", {{0, 0, {10, 2}}, {1000, 1, {11, 2}}, {2000, 0, {12, 2}}}, 3, 0},
      {"a period played late", {{0, 0, {10, 2}}, {1000, 1, {11, 3}}, {2000, 0, {12, 3}}}, 3, 1},
      {"three never handed over, seen in the time too",
       {{0, 0, {10, 2}}, {1000, 1, {11, 2}}, {5000, 0, {15, 5}}},
       6,
       3},
      // The calls span a period and say four; the interface ran seven, three lost.
      {"a burst after periods never handed over",
       {{0, 0, {1, 0}}, {1000, 1, {5, 3}}, {1000, 0, {6, 3}}, {1000, 1, {7, 3}}},
       7,
       3},
      // A thread woken four periods late, each restored from the driver's history into one half.
      {"periods restored into one half in a row",
       {{0, 0, {10, 2}}, {4000, 0, {11, 2}}, {4050, 0, {12, 2}}, {4100, 0, {13, 2}}, {4150, 0, {14, 2}}},
       5,
       0},
  };
  for (const CountedCase& c : cases) {
    PeriodLossMeter meter(kPeriod);
    for (const CountedCall& call : c.calls) meter.Period(call.half, At(call.atMicroseconds), call.counted);
    const PeriodLoss loss = meter.Result();
    EXPECT_EQ(c.expected, loss.expected) << c.name;
    EXPECT_EQ(c.lost, loss.lost) << c.name;
  }
}

// The lost periods are told apart: those the program did not have whole
// (seen in the calls or counted by the driver) and those played late, so
// "1501 of 1507 periods, 12 lost" adds up.
TEST(MeterWithTheDriversCount, SaysHowManyOfTheLostWerePlayedLate) {
  PeriodLossMeter meter(kPeriod);
  meter.Period(0, At(0), DriverCount{10, 2, 1});
  meter.Period(1, At(1000), DriverCount{11, 3, 2});
  meter.Period(0, At(5000), DriverCount{15, 6, 2});
  const PeriodLoss loss = meter.Result();
  EXPECT_EQ(4u, loss.lost);
  EXPECT_EQ(1u, loss.playedLate);
  EXPECT_EQ(
      "lost: 3 periods not had whole, 1 played late (their output reached the interface after it played their "
      "place)",
      DescribeLost(loss));
  EXPECT_EQ("", DescribeLost(PeriodLossMeter(kPeriod).Result())) << "nothing said when none was lost";
}

}  // namespace
}  // namespace lossmeter
