// Recordings as a program's calls made them, each call handed a period of the
// interface's time (or digital silence) at a time of the clock, judged as the
// continuity benchmark judges a take: where the sine broke, the periods handed
// over as silence and those handed over twice, and the breaks the periods the
// program counted lost do not explain.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/HandedOverPeriods.h"
#include "testing/SineContinuity.h"
#include "testing/UncountedBreaks.h"
#include "testing/tests/SyntheticSine.h"

namespace tessaro_testing {
namespace {

constexpr long kSilence = -1;

// One call of the program's audio callback: the interface's period it was
// handed (kSilence: zeros), and when it came, in periods of the clock.
struct HandedPeriod {
  long period;
  double at;
};
using Handing = std::vector<HandedPeriod>;

// Periods [from, to) each handed over as it came.
Handing EachInTurn(long from, long to) {
  Handing calls;
  for (long period = from; period < to; ++period) calls.push_back({period, double(period)});
  return calls;
}

// Periods [from, to) handed over all at once at `at`, as a stall ends.
Handing AllAtOnce(long from, long to, double at) {
  Handing calls;
  for (long period = from; period < to; ++period) calls.push_back({period, at + 0.02 * double(period - from)});
  return calls;
}

Handing AndThen(Handing calls, const Handing& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

struct Take {
  const char* name;
  std::size_t frames;
  Handing calls;
  std::uint64_t lost;  // as the program reported them
  std::size_t breaks, silent, repeated, uncounted;
};

void PrintTo(const Take& take, std::ostream* out) { *out << take.name; }

class HandedOverRecording : public ::testing::TestWithParam<Take> {};

TEST_P(HandedOverRecording, BreaksSilenceRepeatsAndUncountedBreaksAreTold) {
  const Take& take = GetParam();
  std::vector<std::int32_t> samples;
  PeriodTimeline timeline{{}, std::uint32_t(take.frames), std::uint32_t(kSyntheticRate)};
  const double periodNs = 1e9 * double(take.frames) / kSyntheticRate;
  for (const HandedPeriod& call : take.calls) {
    Append(samples, call.period == kSilence ? std::vector<std::int32_t>(take.frames, 0)
                                            : Sine(std::size_t(call.period) * take.frames, take.frames));
    timeline.callNs.push_back(std::int64_t(call.at * periodNs));
  }
  const SineBreaks breaks = FindBreaks(samples, kSyntheticTone, kSyntheticRate, kSyntheticAmplitude);
  EXPECT_EQ(take.breaks, breaks.glitches) << breaks.Describe();
  EXPECT_EQ(take.silent, SilentPeriods(samples, take.frames));
  EXPECT_EQ(take.repeated, RepeatedPeriods(samples, take.frames, kSyntheticAmplitude));
  EXPECT_EQ(take.uncounted, UncountedBreaks(breaks.starts, timeline, take.lost));
}

INSTANTIATE_TEST_SUITE_P(
    Takes, HandedOverRecording,
    ::testing::ValuesIn(std::vector<Take>{
        {"Clean", 64, EachInTurn(0, 400), 0, 0, 0, 0, 0},
        {"LostPeriodCounted", 64, AndThen(EachInTurn(0, 200), EachInTurn(201, 400)), 1, 1, 0, 0, 0},
        {"LostPeriodNotCounted", 64, AndThen(EachInTurn(0, 200), EachInTurn(201, 400)), 0, 1, 0, 0, 1},
        {"ThreeLostInARowCounted", 64, AndThen(EachInTurn(0, 200), EachInTurn(203, 400)), 3, 1, 0, 0, 0},
        {"LateWakeHandsOverBothWhole", 64,
         AndThen(AndThen(EachInTurn(0, 200), {{200, 201.6}, {201, 201.6}}), EachInTurn(202, 400)), 0, 0, 0, 0, 0},
        {"LateWakeLosesTheOlderAndCountsIt", 64,
         AndThen(AndThen(EachInTurn(0, 200), {{201, 201.6}}), EachInTurn(202, 400)), 1, 1, 0, 0, 0},
        {"StallCaughtUpWhole", 64, AndThen(AndThen(EachInTurn(0, 200), AllAtOnce(200, 215, 215)), EachInTurn(215, 400)),
         0, 0, 0, 0, 0},
        // A half read twice: the sine steps back a period, and nothing was lost.
        {"RepeatedPeriod", 64, AndThen(AndThen(EachInTurn(0, 200), {{199, 199.5}}), EachInTurn(200, 400)), 0, 1, 0, 1,
         1},
        {"RepeatedPeriodAt256", 256, AndThen(AndThen(EachInTurn(0, 100), {{99, 99.5}}), EachInTurn(100, 200)), 0, 1, 0,
         1, 1},
        {"PeriodHandedOverThreeTimes", 64,
         AndThen(AndThen(EachInTurn(0, 200), {{199, 199.3}, {199, 199.6}}), EachInTurn(200, 400)), 0, 2, 0, 2, 2},
        // A half read before the driver wrote it again: it held the period two before.
        {"StaleHalf", 64, AndThen(AndThen(EachInTurn(0, 200), {{198, 200}}), EachInTurn(201, 400)), 0, 2, 0, 1, 2},
        {"SilentPeriod", 64, AndThen(AndThen(EachInTurn(0, 200), {{kSilence, 200}}), EachInTurn(201, 400)), 0, 2, 1, 0,
         2},
        // Counted lost, though handed over: the calls miss no period, and the count explains it.
        {"SilentPeriodCountedLost", 64, AndThen(AndThen(EachInTurn(0, 200), {{kSilence, 200}}), EachInTurn(201, 400)),
         1, 2, 1, 0, 0},
        {"RepeatAndACountedLoss", 64,
         AndThen(AndThen(AndThen(EachInTurn(0, 100), {{99, 99.5}}), EachInTurn(100, 200)), EachInTurn(201, 400)), 1, 2,
         0, 1, 1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro_testing
