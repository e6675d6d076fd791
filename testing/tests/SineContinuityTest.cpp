/*
 * Checks the judges of a recorded sine against recordings whose faults are known. Small builders
 * piece stretches of the tone, silence and torn periods together, and tables pair each recording
 * with the breaks, silences, misplaced periods or shifts it must yield. The break finder takes the
 * integer samples as they are; the judges that follow the sine or go period by period take them
 * scaled to floats. The grouping of breaks is tested on bare frame numbers, and shifts across
 * silences on a low tone built apart from the others.
 */
#include "testing/SineContinuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "testing/tests/SyntheticSine.h"

namespace tessaro_testing {
namespace {

constexpr double kRate = kSyntheticRate;
constexpr double kTone = kSyntheticTone;
constexpr double kAmplitude = kSyntheticAmplitude;
// A period holds about 1.33 cycles of the tone, so leaving one out or repeating one moves the
// phase by a third of a cycle at the seam.
constexpr std::size_t kPeriod = 64;

struct Case {
  const char* name;
  std::vector<std::int32_t> samples;
  std::size_t glitches;
};

class Breaks : public ::testing::TestWithParam<Case> {};

TEST_P(Breaks, AreCountedWhereverThePeriodsJoin) {
  EXPECT_EQ(GetParam().glitches, FindBreaks(GetParam().samples, kTone, kRate, kAmplitude).glitches);
}

// A break is counted at each seam, not for each lost frame: a period left out or repeated makes
// one seam and so one break. A silent period in place of a real one makes two, where the sine
// stops and where it resumes. The start of the tone after leading silence is none.
std::vector<Case> Cases() {
  auto silenceThenSine = std::vector<std::int32_t>(300, 0);
  Append(silenceThenSine, Sine(0, 48000));
  auto lost = Sine(0, 10 * kPeriod);
  Append(lost, Sine(11 * kPeriod, 10 * kPeriod));  // period 10 missing
  auto repeated = Sine(0, 10 * kPeriod);
  Append(repeated, Sine(9 * kPeriod, 10 * kPeriod));  // period 9 twice
  auto twoLost = Sine(0, 10 * kPeriod);
  Append(twoLost, Sine(11 * kPeriod, 10 * kPeriod));
  Append(twoLost, Sine(22 * kPeriod, 10 * kPeriod));
  auto stale = Sine(0, 10 * kPeriod);
  Append(stale, std::vector<std::int32_t>(kPeriod, 0));  // a period the device had not written
  Append(stale, Sine(11 * kPeriod, 10 * kPeriod));
  return {{"Clean", Sine(0, 48000), 0},    {"AfterSilence", silenceThenSine, 0}, {"LostPeriod", lost, 1},
          {"RepeatedPeriod", repeated, 1}, {"TwoLostPeriods", twoLost, 2},       {"StalePeriod", stale, 2}};
}

// The case's name becomes part of the test's name, where gtest accepts only letters, digits and
// underscores and no duplicates.
INSTANTIATE_TEST_SUITE_P(Recordings, Breaks, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Recordings that keep the interface's time, as floats of full scale 1.
struct OneSineCase {
  const char* name;
  std::vector<std::int32_t> samples;
  std::size_t silentFrames;
  // The first frame of each silence within the tone; the silence before the tone begins is not
  // listed, nor counted in silentFrames.
  std::vector<std::size_t> silences;
  // Whether every frame that is not silence lies on one sine through the whole recording.
  bool onTheSine;
  // The weaker demand: the sine may take up a new phase after a silence, but not at a seam without
  // one.
  bool onASineBetweenLosses;
};

// gtest finds this by the argument's type and prints the name in failures in place of the case's
// contents.
void PrintTo(const OneSineCase& recording, std::ostream* out) { *out << recording.name; }

class OnOneSine : public ::testing::TestWithParam<OneSineCase> {};

TEST_P(OnOneSine, FramesLieOnTheSineWhereverTheyStandAndLostOnesAreSilence) {
  std::vector<float> samples;
  // Dividing by 2^31 maps the 32-bit range to full scale 1; the amplitude handed over below is
  // divided by the same number, or no frame would match.
  for (std::int32_t sample : GetParam().samples) samples.push_back(float(sample / 2147483648.0));
  const OneSine sine = FollowOneSine(samples, kTone, kRate, kAmplitude / 2147483648.0);
  const OneSine stretches = FollowSineBetweenLosses(samples, kTone, kRate, kAmplitude / 2147483648.0);
  // Both ways of following must agree on the start and the silences; only the count of frames off
  // the sine may differ.
  for (const OneSine& followed : {sine, stretches}) {
    EXPECT_EQ(followed.start, 301u) << "after the silence and the tone's own first frame, 0";
    EXPECT_EQ(followed.silentFrames, GetParam().silentFrames);
    EXPECT_EQ(followed.silences, GetParam().silences);
  }
  EXPECT_EQ(sine.offCount == 0, GetParam().onTheSine) << sine.offCount << " off";
  EXPECT_EQ(stretches.offCount == 0, GetParam().onASineBetweenLosses) << stretches.offCount << " off";
}

// The sine's period at `place` whose first half is that of the period at `front`.
std::vector<std::int32_t> Torn(std::size_t place, std::size_t front) {
  auto torn = Sine(place * kPeriod, kPeriod);
  // Both calls to Sine make temporaries, but the one copied from lives until the end of this
  // statement, so its iterator stays valid. Torn(11, 13) gives 32 frames of period 13, then the
  // last 32 of period 11.
  std::copy_n(Sine(front * kPeriod, kPeriod / 2).begin(), kPeriod / 2, torn.begin());
  return torn;
}

// `silence` frames of silence, then the parts in turn.
std::vector<std::int32_t> Joined(std::size_t silence, const std::vector<std::vector<std::int32_t>>& parts) {
  std::vector<std::int32_t> samples(silence, 0);
  for (const auto& part : parts) Append(samples, part);
  return samples;
}

std::vector<OneSineCase> OneSineCases() {
  const auto tone = [](const std::vector<std::vector<std::int32_t>>& parts) { return Joined(300, parts); };
  const std::vector<std::int32_t> lostPeriod(kPeriod, 0);
  const auto torn = Torn(11, 13);
  // Silence begins at 300 + 640 = 940. Two silent periods stand for places 10 and 11, so the sine
  // at 12 is in place; with only one, it comes a period early and is on a sine only between
  // losses. Three periods left out are the finest case: 192 frames are 3.988 cycles, so the phase
  // at the seam moves by only about 0.6 of a frame.
  return {
      {"Clean", tone({Sine(0, 4800)}), 0, {}, true, true},
      {"LostPeriodsInTheirPlace",
       tone({Sine(0, 640), lostPeriod, lostPeriod, Sine(12 * kPeriod, 640)}),
       128,
       {940},
       true,
       true},
      {"LostPeriodLeftOut", tone({Sine(0, 640), Sine(11 * kPeriod, 640)}), 0, {}, false, false},
      {"ThreeLostPeriodsLeftOut", tone({Sine(0, 640), Sine(13 * kPeriod, 640)}), 0, {}, false, false},
      {"RepeatedPeriod", tone({Sine(0, 640), Sine(9 * kPeriod, 640)}), 0, {}, false, false},
      {"LostPeriodCountedShort", tone({Sine(0, 640), lostPeriod, Sine(12 * kPeriod, 640)}), 64, {940}, false, true},
      {"TornPeriod", tone({Sine(0, 11 * kPeriod), torn, Sine(12 * kPeriod, 640)}), 0, {}, false, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Recordings, OnOneSine, ::testing::ValuesIn(OneSineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeriodsCase {
  const char* name;
  std::vector<std::int32_t> samples;  // from the interface's period 1 on
  // With the misplaced and the neither ones, these add up to the number of periods in the
  // recording.
  std::size_t own, silent;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> ofAnotherPlace;  // first frame, periods away
  std::size_t neither;
};

void PrintTo(const PeriodsCase& recording, std::ostream* out) { *out << recording.name; }

class PeriodByPeriod : public ::testing::TestWithParam<PeriodsCase> {};

// Each period is judged against the place it stands at, so one bad period does not spoil those
// after it.
TEST_P(PeriodByPeriod, EachHoldsItsOwnPlaceSilenceAnotherPlaceOrNeither) {
  std::vector<float> samples;
  for (std::int32_t sample : GetParam().samples) samples.push_back(float(sample / 2147483648.0));
  const PeriodsJudged judged = JudgePeriods(samples, kTone, kRate, kAmplitude / 2147483648.0, kPeriod, 100);
  EXPECT_EQ(GetParam().own, judged.own);
  EXPECT_EQ(GetParam().silent, judged.silent);
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> ofAnotherPlace;
  for (const PeriodOfAnotherPlace& period : judged.ofAnotherPlace) {
    ofAnotherPlace.emplace_back(period.frame, period.periodsAway);
  }
  EXPECT_EQ(GetParam().ofAnotherPlace, ofAnotherPlace);
  EXPECT_EQ(GetParam().neither, judged.neither);
}

// Recordings begin at period 1, so place p starts at frame (p - 1) * 64. In the case of the place
// two before, frame 13 * 64 is place 14 but holds period 12, hence -2. In the case of a place to
// come, frame 10 * 64 is place 11 and holds period 14, hence 3. The torn period mixes places 14
// and 12 and fits neither.
std::vector<PeriodsCase> PeriodsCases() {
  const auto periods = [](const std::vector<std::vector<std::int32_t>>& parts) { return Joined(0, parts); };
  const std::vector<std::int32_t> lost(kPeriod, 0);
  const auto torn = Torn(12, 14);
  return {
      {"Clean", periods({Sine(kPeriod, 10 * kPeriod)}), 10, 0, {}, 0},
      {"LostInTheirPlace",
       periods({Sine(kPeriod, 10 * kPeriod), lost, lost, Sine(13 * kPeriod, 10 * kPeriod)}),
       20,
       2,
       {},
       0},
      // After a loss of two, the second period after it holds the audio of
      // the place two periods before it.
      {"OfThePlaceTwoBefore",
       periods({Sine(kPeriod, 10 * kPeriod), lost, lost, Sine(13 * kPeriod, kPeriod), Sine(12 * kPeriod, kPeriod),
                Sine(15 * kPeriod, 10 * kPeriod)}),
       21,
       2,
       {{13 * kPeriod, -2}},
       0},
      {"OfAPlaceToCome",
       periods({Sine(kPeriod, 10 * kPeriod), Sine(14 * kPeriod, kPeriod), Sine(12 * kPeriod, kPeriod)}),
       11,
       0,
       {{10 * kPeriod, 3}},
       0},
      {"Torn", periods({Sine(kPeriod, 11 * kPeriod), torn, Sine(13 * kPeriod, kPeriod)}), 12, 0, {}, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Recordings, PeriodByPeriod, ::testing::ValuesIn(PeriodsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Grouping {
  const char* name;
  std::size_t toneStart;
  std::vector<std::size_t> frames;
  std::size_t stallFrames;
  std::vector<std::size_t> disturbances;  // where each starts
};

class DisturbancesOf : public ::testing::TestWithParam<Grouping> {};

TEST_P(DisturbancesOf, OneStallCountsOnceAndAudioThatKeepsBreakingCountsEachTime) {
  SineBreaks breaks;
  // The breaks are filled in by hand, without samples, so this tests the grouping apart from the
  // finding.
  breaks.toneStart = GetParam().toneStart;
  breaks.frames = GetParam().frames;
  EXPECT_EQ(GetParam().disturbances, breaks.Disturbances(GetParam().stallFrames, kPeriod));
}

// A group reaches a set distance from its first break, and the next break beyond it starts a new
// group. With the tone starting at 257, a break 321 frames on (257 plus a period of 64) still
// belongs, one 400 on does not. With a stall of 960, the breaks at 400 and 800 belong to the one
// at 0, and 1200 starts the next.
INSTANTIATE_TEST_SUITE_P(
    Breaks, DisturbancesOf,
    ::testing::ValuesIn(std::vector<Grouping>{
        {"None", 0, {}, 1000, {}},
        {"RepeatedPeriodsTwoEnds", 0, {640, 704}, 0, {640}},
        {"PlayedBackMissAndItsEchoARoundTripLater", 257, {5000, 5064, 5321}, 0, {5000}},
        {"ApartByMoreThanARoundTrip", 257, {5000, 5400}, 0, {5000, 5400}},
        {"CatchUpWithinTheStall", 0, {1000, 1300, 1700, 1950}, 960, {1000}},
        {"TwoStalls", 0, {1000, 1300, 5000, 5200}, 960, {1000, 5000}},
        // Breaking every 400 frames for 4000 frames: chained, each is within a
        // stall of the one before; grouped from its first break, not.
        {"KeepsBreaking", 0, {0, 400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 3600, 4000}, 960, {0, 1200, 2400, 3600}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A low tone, 23 Hz (2087 frames a cycle), as a recording that keeps the
// interface's time holds it: its frames from `first` to `end`, each where it
// lies on the tone when it lies `late` frames late.
struct Stretch {
  // The end is not included; frames that no stretch covers stay silent.
  std::size_t first, end;
  // Negative where the tone lies early.
  std::ptrdiff_t late = 0;
};
// A shift can only be told within half a cycle either way, here about 1043 frames, which leaves
// room for the case that is 1000 early.
constexpr double kLowTone = 23;
std::vector<float> LowTone(std::size_t frames, const std::vector<Stretch>& stretches) {
  std::vector<float> samples(frames, 0.0f);
  for (const Stretch& stretch : stretches) {
    for (std::size_t n = stretch.first; n < stretch.end; ++n) {
      // Both are made double before subtracting: `n` is unsigned, and an integer difference would
      // wrap where `late` is the larger.
      samples[n] = float(0.5 * std::sin(2 * M_PI * kLowTone * (double(n) - double(stretch.late)) / kRate));
    }
  }
  return samples;
}

struct ShiftCase {
  const char* name;
  std::vector<Stretch> stretches;
  // No value where the silence is listed but its shift cannot be judged.
  std::vector<std::pair<std::size_t, std::optional<double>>> shifts;  // the silence's first frame, frames late
};

void PrintTo(const ShiftCase& recording, std::ostream* out) { *out << recording.name; }

class ShiftAcrossSilences : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftAcrossSilences, IsHowLateTheToneAfterEachLongSilenceLies) {
  const std::vector<float> samples = LowTone(60000, GetParam().stretches);
  const std::vector<SilenceShift> shifts = ShiftsAcrossSilences(samples, kLowTone, kRate, 256, 9600);
  // Stops the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(GetParam().shifts.size(), shifts.size());
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    EXPECT_EQ(GetParam().shifts[i].first, shifts[i].frame);
    // Also an assertion that stops: the values are dereferenced below, which is only valid when
    // both are present.
    ASSERT_EQ(GetParam().shifts[i].second.has_value(), shifts[i].framesLate.has_value()) << "silence " << i;
    if (shifts[i].framesLate) {
      EXPECT_NEAR(*GetParam().shifts[i].second, *shifts[i].framesLate, 0.01) << "silence " << i;
    }
  }
}

// A shift is measured against the tone just before the silence, not against the start: with 200
// late before the second long silence and 150 after it, the result is -50. Gaps of 64, 128 and 200
// frames give no entry, and neither does the silence before the tone begins.
INSTANTIATE_TEST_SUITE_P(
    Recordings, ShiftAcrossSilences,
    ::testing::ValuesIn(std::vector<ShiftCase>{
        {"InPlace", {{100, 20000}, {21000, 60000}}, {{20000, 0}}},
        {"Late", {{100, 20000}, {21000, 60000, 37}}, {{20000, 37}}},
        {"EarlyByNearlyHalfACycle", {{100, 20000}, {21000, 60000, -1000}}, {{20000, -1000}}},
        // Periods lost in their place within either window, too short to be judged themselves.
        {"ShortLossesInPlaceAround",
         {{100, 15000}, {15064, 20000}, {21000, 25000, 12}, {25128, 60000, 12}},
         {{20000, 12}}},
        // The window before the second stops at the first, which is out of place itself.
        {"TwoLongSilences", {{100, 20000}, {21000, 30000, 200}, {32000, 60000, 150}}, {{20000, 200}, {30000, -50}}},
        {"NoneLongEnough", {{100, 20000}, {20200, 60000}}, {}},
        // Three frames of a 2087-frame cycle say nothing of its phase: listed, not judged.
        {"TooLittleToneBefore", {{100, 103}, {1000, 60000}}, {{103, std::nullopt}}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro_testing
