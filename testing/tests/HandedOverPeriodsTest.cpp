/*
 * Checks two judgements on tables of small inputs: how many whole periods hold nothing but zeros,
 * and how many calls came sooner than a clock could have given them periods. The first looks at
 * samples in periods of four frames, the second at call times alone.
 */
#include "testing/HandedOverPeriods.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro_testing {
namespace {

constexpr std::size_t kFrames = 4;

struct SilenceCase {
  const char* name;
  std::vector<std::int32_t> samples;
  std::size_t from;
  std::size_t silent;
};

// In the case that starts from frame 6, frames 0 to 7 are zeros, but only two of them lie past the
// start, too few for a period of four.
TEST(SilentPeriods, CountsWholePeriodsOfZerosFromWhereTheSignalBegins) {
  const SilenceCase cases[] = {
      {"none", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
      {"one in the middle", {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8}, 0, 1},
      {"zeros across two periods are no whole period", {1, 2, 0, 0, 0, 0, 5, 6}, 0, 0},
      {"a zero sample of a sine is no silent period", {0, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
      {"before the round trip it is not counted", {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 6, 0},
      {"a part period at the end is not counted", {1, 2, 3, 4, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.silent, SilentPeriods(c.samples, kFrames, c.from)) << c.name;
}

struct PaceCase {
  const char* name;
  std::vector<std::int64_t> callMs;
  std::size_t faster;
};

// Six calls at time 0 give 3: the first and two of slack are allowed. Time gone by is not saved up
// without limit: in the burst of five, the 50 ms before it would pay for all five calls, yet three
// are counted.
TEST(PeriodsFasterThanTheClock, CountsTheCallsPastWhatTheClockGaveAndItsSlack) {
  // A period of 10 ms, and two periods of slack.
  const PaceCase cases[] = {
      {"on time", {0, 10, 20, 30, 40}, 0},
      {"jittering", {0, 12, 19, 31, 39, 50}, 0},
      {"two halves taken at once after a late wake", {0, 10, 25, 25, 40}, 0},
      {"a late wake's backlog taken at its own pace", {0, 10, 60, 70, 80}, 0},
      {"a burst of five", {0, 10, 60, 60, 60, 60, 60, 70}, 3},
      {"every call at once", {0, 0, 0, 0, 0, 0}, 3},
      {"at twice the clock's pace", {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ns;
    for (std::int64_t ms : c.callMs) ns.push_back(ms * 1'000'000);
    EXPECT_EQ(c.faster, PeriodsFasterThanTheClock(ns, 0.010)) << c.name;
  }
}

}  // namespace
}  // namespace tessaro_testing
