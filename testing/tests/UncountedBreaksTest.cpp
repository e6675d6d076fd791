/*
 * Checks two functions over hand-made lists of call times: one finds where a program's calls fall
 * behind the clock for good, the other counts the breaks in a recording that reported losses leave
 * unexplained. Small builders write the times in periods and are joined end to end; CallsAt then
 * turns them into nanoseconds for the functions under test. Each of the two tables drives one
 * parameterised test, and its rows carry the expected result beside the input.
 */
#include "testing/UncountedBreaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaro_testing {
namespace {

constexpr std::uint32_t kCallFrames = 64;
constexpr std::uint32_t kCallRate = 48000;
// Starting from 1e9 keeps the arithmetic in double: 64 frames at 48000 give about 1333333.3 ns,
// where integer division of the two constants would give 0.
constexpr double kCallPeriodNs = 1e9 * kCallFrames / kCallRate;

// Calls at the given times, in periods of the clock.
PeriodTimeline CallsAt(const std::vector<double>& periods) {
  PeriodTimeline timeline{{}, kCallFrames, kCallRate};
  // The cast drops the fraction of a nanosecond, so period 1 lands at 1333333.
  for (double at : periods) timeline.callNs.push_back(std::int64_t(at * kCallPeriodNs));
  return timeline;
}

// Calls for periods [from, to), each at its period and `late` periods after it.
std::vector<double> Steady(long from, long to, double late = 0) {
  std::vector<double> calls;
  for (long period = from; period < to; ++period) calls.push_back(double(period) + late);
  return calls;
}

// Appends without sorting, so a call's index is its place in the list, whatever its time. `calls`
// is taken by value, which leaves a shared list unchanged.
std::vector<double> Then(std::vector<double> calls, const std::vector<double>& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// Calls for periods [from, to) all at once at `at`, as a stall ends.
std::vector<double> Burst(long from, long to, double at) {
  std::vector<double> calls;
  for (long period = from; period < to; ++period) calls.push_back(at + 0.02 * double(period - from));
  return calls;
}

// A timer-paced program's calls: each up to three quarters of a period late.
std::vector<double> Jittering(long from, long to) {
  std::vector<double> calls;
  // The lateness climbs over seven periods and drops back: period 6 comes at about 6.64 and period
  // 7 at 7.0, so neighbouring calls are unevenly spaced though none is missing.
  for (long period = from; period < to; ++period) calls.push_back(double(period) + 0.75 * double(period % 7) / 7);
  return calls;
}

struct MissingCase {
  const char* name;
  std::vector<double> calls;
  std::vector<MissingPeriods> missing;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MissingFromTheCalls : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingFromTheCalls, AreThePlacesTheCallsFallAPeriodBehindForGood) {
  EXPECT_EQ(GetParam().missing, PeriodsMissingFromTheCalls(CallsAt(GetParam().calls)));
}

// An expected place is the index of a call, not the number of a period. In TwoPlaces, periods 300
// and 600 are absent, so 599 calls precede the second gap and it stands at 599. In
// LossAfterCreepingLateness the place is call 501, already 0.9 late, rather than call 502, the
// first a whole period behind.
INSTANTIATE_TEST_SUITE_P(
    Calls, MissingFromTheCalls,
    ::testing::ValuesIn(std::vector<MissingCase>{
        {"OnTime", Steady(0, 1000), {}},
        {"Jittering", Jittering(0, 1000), {}},
        {"StartingLate", Then({0.9}, Steady(1, 1000)), {}},
        {"OneMissing", Then(Steady(0, 500), Steady(501, 1000)), {{500, 1}}},
        {"OneMissingWhileJittering", Then(Jittering(0, 500), Jittering(501, 1000)), {{500, 1}}},
        {"ThreeMissing", Then(Steady(0, 500), Steady(503, 1000)), {{500, 3}}},
        {"TwoPlaces", Then(Then(Steady(0, 300), Steady(301, 600)), Steady(601, 1000)), {{300, 1}, {599, 1}}},
        {"LateWakeTakingTwoAtOnce", Then(Then(Steady(0, 500), {501.6, 501.6}), Steady(502, 1000)), {}},
        {"StallOfFortyPeriodsCaughtUp", Then(Then(Steady(0, 500), Burst(500, 540, 540)), Steady(540, 1000, 0.2)), {}},
        {"StallThatLostThreeOfItsPeriods",
         Then(Then(Steady(0, 500), Burst(503, 540, 540)), Steady(540, 1000)),
         {{500, 3}}},
        {"LossAfterCreepingLateness", Then(Then(Steady(0, 500), {500.45, 501.9}), Steady(503, 1000)), {{501, 1}}},
        {"PeriodHandedOverTwice", Then(Then(Steady(0, 500), {499.5}), Steady(500, 1000)), {}},
        {"SlowerLateCallsAtTheEnd", Then(Steady(0, 995), Steady(995, 1000, 0.3)), {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct BreaksCase {
  const char* name;
  std::vector<std::size_t> starts;
  std::vector<double> calls;  // none: the program stamped none
  std::uint64_t lost;
  // In frames; 0 stands for a take that was only recorded, where a loss has no echo to explain.
  std::size_t roundTrip;
  std::size_t uncounted;
};

void PrintTo(const BreaksCase& c, std::ostream* out) { *out << c.name; }

class Uncounted : public ::testing::TestWithParam<BreaksCase> {};

TEST_P(Uncounted, AreTheBreaksNoReportedLossExplains) {
  const BreaksCase& c = GetParam();
  EXPECT_EQ(c.uncounted, UncountedBreaks(c.starts, CallsAt(c.calls), c.lost, c.roundTrip));
}

// One period missing before call 500: the recording breaks at its frame
// 500 * 64 = 32000, and on a played-back road (a round trip of 300 frames)
// again where the period's output should have come back.
const std::vector<double> kOneMissing = Then(Steady(0, 500), Steady(501, 1000));

// Call 501 starts at frame 501 * 64 = 32064, which still counts as beside the loss. Without times
// the count alone decides: three breaks less one loss leave 2, or 1 when played back, since each
// loss then accounts for two; four losses against one break leave 0, not a wrapped unsigned
// number.
INSTANTIATE_TEST_SUITE_P(
    Breaks, Uncounted,
    ::testing::ValuesIn(std::vector<BreaksCase>{
        {"AtTheMissingPeriod", {32000}, kOneMissing, 1, 0, 0},
        {"AtTheCallAfterIt", {32064}, kOneMissing, 1, 0, 0},
        {"AfterCallsLateByNearlyAPeriod",
         {32000},
         Then(Then(Steady(0, 498), {498.8, 499.9}), Steady(501, 1000)),
         1,
         0,
         0},
        {"CountedButHandedOverExplainsItsTwoEnds", {12800, 12864}, Steady(0, 1000), 1, 0, 0},
        {"CountedButHandedOverExplainsNoMore", {12800, 12864, 20000}, Steady(0, 1000), 1, 0, 1},
        {"FarFromIt", {12800}, kOneMissing, 1, 0, 1},
        {"MissingButNotReported", {32000}, kOneMissing, 0, 0, 1},
        {"MoreBreaksThanReported", {32000, 32070}, Then(Steady(0, 500), Steady(502, 1000)), 1, 0, 1},
        {"PlayedBackAndItsEchoARoundTripLater", {32000, 32300}, kOneMissing, 1, 300, 0},
        {"RecordedBreakingTwiceForOneLoss", {32000, 32300}, kOneMissing, 1, 0, 1},
        {"ByCountWithoutTimes", {100, 5000, 9000}, {}, 1, 0, 2},
        {"ByCountPlayedBack", {100, 5000, 9000}, {}, 1, 300, 1},
        {"ByCountNoneBeyond", {100}, {}, 4, 0, 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro_testing
