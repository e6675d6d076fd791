// The scope and XY windows' texts: the ruler readout, measure fields, note
// names, axis numbers and the label and grid builders, with untranslated
// words; and the axes whose span no label can be built for.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/windows/AxisTexts.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;

// The words as an empty string table gives them: the keys themselves.
const ScopeWords kWords{u"s", u"ms", u"us", u"ns", u"delta=", u"samples", u"leftArrow", u"rightArrow"};

// Lets results be compared with plain literals. A character outside ASCII turns into '?', so an
// unexpected one shows up as a mismatch.
std::string Ascii(const UString& text) { return text.ToASCII('?'); }

// Goes through the setters, unlike BadSpans, which writes the two fields directly.
GraphAxis Axis(float min, float max) {
  GraphAxis axis;
  axis.SetMinimum(min);
  axis.SetMaximum(max);
  return axis;
}

std::vector<std::string> TextsOf(const std::vector<AxisLabel>& labels) {
  std::vector<std::string> texts;
  for (const AxisLabel& label : labels) texts.push_back(Ascii(label.text));
  return texts;
}

std::vector<float> ValuesOf(const std::vector<AxisLabel>& labels) {
  std::vector<float> values;
  for (const AxisLabel& label : labels) values.push_back(label.value);
  return values;
}

TEST(RulerReadout, ReadsTimeSamplesFrequencyNoteAndTempo) {
  const struct {
    double rate;
    float distance;
    std::string text;
  } cases[] = {
      {44100, 441, "delta= 10.00ms, 441 samples, 100.0 Hz, G2 +35"},
      {44100, 22050, "delta= 500.00ms, 22050 samples, 2.0 Hz, 120.00 bpm"},
      {44100, 44100, "delta= 1.00s, 44100 samples, 1.0 Hz, 60.00 bpm"},
      {48000, 10, "delta= 208.33us, 10 samples, 4.80 kHz"},
      {48000, 48, "delta= 1.00ms, 48 samples, 1000.0 Hz, B5 +21"},
      // Coinciding rulers: no note, no tempo, and no division by zero left
      // unread.
      {44100, 0, "delta= 0.00s, 0 samples, inf kHz"},
      // Before a device reports its rate the windows count with 44100 Hz.
      {0, 441, "delta= 10.00ms, 441 samples, 100.0 Hz, G2 +35"},
      {kNaN, 441, "delta= 10.00ms, 441 samples, 100.0 Hz, G2 +35"},
      {-48000, 441, "delta= 10.00ms, 441 samples, 100.0 Hz, G2 +35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ascii(RulerReadoutText(1000, 1000 + c.distance, c.rate, kWords)), c.text) << c.rate << " " << c.distance;
    EXPECT_EQ(Ascii(RulerReadoutText(1000 + c.distance, 1000, c.rate, kWords)), c.text) << "either order";
  }
}

// 440 / 27.5 = 16 is four octaves, hence 4 * 12 = 48.
TEST(PitchOfFrequency, CountsSemitonesAboveTwentySevenAndAHalfHertz) {
  EXPECT_NEAR(PitchOfFrequency(27.5), 0.0, 1e-12);
  EXPECT_NEAR(PitchOfFrequency(440.0), 48.0, 1e-12);
  EXPECT_NEAR(PitchOfFrequency(1000.0), 62.2131, 1e-4);
}

// The pitch goes to the nearest semitone and the rest is given in cents, so 47.7 is A4 -30. Halves
// go up: 87.5 becomes 88, C#8 -50, and is the last pitch with a name. Octave numbers change at C,
// so pitch 2 is B0 and pitch 3 is C1.
TEST(FormatNoteName, NamesNoteOctaveAndCentsWithinItsRange) {
  const struct {
    double pitch;
    std::string text;
  } cases[] = {{0.0, "A0 +0"},   {2.0, "B0 +0"},   {3.0, "C1 +0"},    {39.0, "C4 +0"},   {48.0, "A4 +0"},
               {48.3, "A4 +30"}, {47.7, "A4 -30"}, {87.5, "C#8 -50"}, {22.35, "G2 +35"}, {0.5, "A#0 -50"},
               {-0.1, ""},       {87.6, ""},       {kNaN, ""},        {kInfinity, ""},   {-kInfinity, ""}};
  for (const auto& c : cases) EXPECT_EQ(Ascii(FormatNoteName(c.pitch)), c.text) << c.pitch;
}

// Compared for exact equality because label steps built from these powers are themselves compared
// exactly, as in the fine tick tests below.
TEST(PowerOfTen, IsExactAsIntegersUpToNineAndDoesNotOverflowBeyond) {
  const struct {
    int n;
    double value;
  } cases[] = {{0, 1.0},   {1, 10.0},    {-2, 0.01}, {9, 1e9},     {-9, 1e-9},
               {10, 1e10}, {-10, 1e-10}, {22, 1e22}, {-22, 1e-22}, {400, kInfinity}};
  for (const auto& c : cases) EXPECT_EQ(PowerOfTen(c.n), c.value) << c.n;
  // The smallest int32 has no positive counterpart, so it cannot simply be negated to get the
  // exponent of a reciprocal.
  EXPECT_EQ(PowerOfTen(std::numeric_limits<std::int32_t>::min()), 0.0);
  EXPECT_EQ(PowerOfTen(std::numeric_limits<std::int32_t>::max()), kInfinity);
}

// The step and not the value sets the decimals: with a step of 0.01, 0.05 prints as 0.05 with one
// extra and as 0.050 with two.
TEST(FormatAxisNumber, PrintsAsManyDecimalsAsTheStepNeedsAndStaysBounded) {
  const struct {
    int extra;
    double step, value;
    std::string text;
  } cases[] = {
      {1, 1000, -3000.7, "-3000"},
      {1, 2.0, 4.0, "4"},
      {1, 0.5, -1.0, "-1.0"},
      {2, 0.25, 0.75, "0.75"},
      {2, 0.2, -0.8, "-0.80"},
      {1, 0.1, 0.3, "0.3"},
      {1, 0.01, 0.05, "0.05"},
      {2, 0.01, 0.05, "0.050"},
      // Beyond 32 bits the whole number is printed, not a wrapped integer.
      {1, 1e9, 5e9, "5000000000"},
      {1, 1e9, 0x1p100, "1267650600228229401496703205376"},
      {1, 1, -kInfinity, "-inf"},
      // A step that is no positive number prints whole numbers.
      {1, 0.0, 12.75, "12"},
      {1, -0.5, 12.75, "12"},
      {1, kNaN, 12.75, "12"},
      // A step far below a double's digits keeps at most 17 of them.
      {1, 1e-300, 0.5, "0.50000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ascii(FormatAxisNumber(c.extra, c.step, c.value)), c.text) << c.step;
  EXPECT_EQ(FormatAxisNumber(1, 1e200, 1e200).size(), 200u) << "every digit, no overflowing buffer";
}

// The sign plays no part in the choice: -1000 / 44100 s is -22.68ms. Below a nanosecond the text
// falls back to 0.00s.
TEST(TimeTexts, ChooseTheirUnitByMagnitude) {
  const struct {
    float seconds;
    std::string text;
  } cases[] = {{0.01f, "10.00ms"}, {1.0f, "1.00s"},        {0.0f, "0.00s"},    {-1000.0f / 44100, "-22.68ms"},
               {-0.0625f, "-62.50ms"}, {0.91875f, "918.75ms"}, {2e-7f, "200.00ns"}, {1e-10f, "0.00s"}};
  for (const auto& c : cases) EXPECT_EQ(Ascii(TimeText(c.seconds, kWords)), c.text) << c.seconds;
  // For axis labels the step also sets the decimals: 1.5ms needs one because the step is 0.5 ms,
  // while 40ms with a step of 20 ms needs none. A step of 0 gives whole numbers.
  const struct {
    double value, step;
    std::string text;
  } labels[] = {{-0.06, 0.02, "-60ms"}, {0.0, 0.02, "0.00s"},  {0.04, 0.02, "40ms"},
                {0.0015, 0.0005, "1.5ms"}, {2.0, 1.0, "2s"},    {0.5, 0.0, "500ms"}};
  for (const auto& c : labels) EXPECT_EQ(Ascii(FormatTimeText(c.value, c.step, kWords)), c.text) << c.value;
}

// The flag selects samples (true) or time (false). In the last line the ruler lies exactly on the
// axis minimum, -0.0625 * 48000 = -3000, which still counts as inside and gets no arrow.
TEST(MeasureFields, MarkRulersOutsideTheTimeAxis) {
  const GraphAxis around = Axis(-3000, 3000);
  const GraphAxis after = Axis(0, 3000);
  EXPECT_EQ(Ascii(MeasureFieldText(-1000, around, false, 44100, kWords)), "-22.68ms");
  EXPECT_EQ(Ascii(MeasureFieldText(-1000, around, true, 44100, kWords)), "-1000");
  EXPECT_EQ(Ascii(MeasureFieldText(-1000, after, true, 44100, kWords)), "leftArrow -1000");
  EXPECT_EQ(Ascii(MeasureFieldText(4000, after, true, 44100, kWords)), "4000 rightArrow");
  EXPECT_EQ(Ascii(MeasureFieldText(-3000, Axis(-0.0625f * 48000, 0), false, 48000, kWords)), "-62.50ms");
}

TEST(TimeLabels, InSecondsStepByOneTwoOrFiveAndEndWithTheFineTicks) {
  const TimeAxisLabels seconds = BuildTimeAxisLabels(Axis(-3000, 3000), 400, 8, 44100, kWords);
  EXPECT_DOUBLE_EQ(seconds.stepSeconds, 0.02);
  EXPECT_EQ(TextsOf(seconds.labels), (std::vector<std::string>{"-60ms", "-40ms", "-20ms", "0.00s", "20ms", "40ms", "60ms"}));
  const std::vector<float> values{-2646, -1764, -882, 0, 882, 1764, 2646};
  ASSERT_EQ(seconds.labels.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_NEAR(seconds.labels[i].value, values[i], 1e-3);
    EXPECT_NEAR(seconds.labels[i].position, (values[i] + 3000) / 6000 * 400, 1e-3);
  }
  const std::vector<float> fine = FineTimeTicks(false, 44100, seconds.stepSeconds);
  // Twenty ticks 88.2 samples apart: the last is -882 + 19 * 88.2 = 793.8, so the tick at +882 is
  // left out. In samples there are 21, with both ends included.
  ASSERT_EQ(fine.size(), 20u);
  EXPECT_FLOAT_EQ(fine.front(), -882);
  EXPECT_NEAR(fine.back(), 793.8f, 1e-3);

  const std::vector<AxisLabel> samples = BuildSampleAxisLabels(Axis(-3000, 3000), 400, 8);
  EXPECT_EQ(ValuesOf(samples), (std::vector<float>{-3000, -2000, -1000, 0, 1000, 2000, 3000}));
  EXPECT_EQ(TextsOf(samples).front(), "-3000");
  const std::vector<float> sampleTicks = FineTimeTicks(true, 44100, 0);
  ASSERT_EQ(sampleTicks.size(), 21u);
  EXPECT_EQ(sampleTicks.front(), -1000);
  EXPECT_EQ(sampleTicks.back(), 1000);
}

// These cases give twenty ticks or none, depending on rate and step together: 5 ms gives none at
// 48000 Hz but twenty at 96000 Hz. A first tick of -960 samples is 20 ms at 48000 Hz, 10 ms at
// 96000 Hz and 5 ms at 192000 Hz. A rate of 0 counts as 44100.
TEST(TimeLabels, FineTicksFollowTheRateAndTheLabelStep) {
  const struct {
    double rate;
    double step;
    std::size_t count;
    float first;
  } cases[] = {
      {44100, 5 * PowerOfTen(-3), 0, 0},
      {48000, 5 * PowerOfTen(-3), 0, 0},
      {96000, 5 * PowerOfTen(-3), 20, -960},
      {88200, PowerOfTen(-3), 20, -882},
      {192000, 5 * PowerOfTen(-4), 20, -960},
      {176400, 2 * PowerOfTen(-4), 0, 0},
      {48000, PowerOfTen(-3), 0, 0},
      {48000, 2 * PowerOfTen(-3), 20, -960},
      {0, 2 * PowerOfTen(-2), 20, -882},
  };
  for (const auto& c : cases) {
    const std::vector<float> ticks = FineTimeTicks(false, c.rate, c.step);
    EXPECT_EQ(ticks.size(), c.count) << c.rate << " " << c.step;
    // front() on an empty vector is undefined, so cases without ticks stop at the count.
    if (!ticks.empty()) {
      EXPECT_FLOAT_EQ(ticks.front(), c.first) << c.rate;
    }
  }
}

TEST(TimeLabels, AtFortyEightKilohertzAFineStepOfFiveMillisecondsIsChosen) {
  // 0.0625 s either side: range 0.125 s, r = 1.25; five labels fit only
  // above 2 r (a step of 0.05 s), seven above 5 r (0.02 s).
  const GraphAxis axis = Axis(-0.0625f * 48000, 0.0625f * 48000);
  EXPECT_DOUBLE_EQ(BuildTimeAxisLabels(axis, 250, 5, 48000, kWords).stepSeconds, 0.05);
  EXPECT_DOUBLE_EQ(BuildTimeAxisLabels(axis, 350, 7, 48000, kWords).stepSeconds, 0.02);
  // A span of 0.024 s in 12 labels: 10 r = 24 > 12, 5 r = 12 is not below it,
  // 2 r = 4.8 is: the step is 5 × 10^-3, which the fine ticks compare with.
  const TimeAxisLabels fine = BuildTimeAxisLabels(Axis(-576, 576), 600, 12, 48000, kWords);
  EXPECT_EQ(fine.stepSeconds, 0.005);
  EXPECT_TRUE(FineTimeTicks(false, 48000, fine.stepSeconds).empty());
  EXPECT_EQ(FineTimeTicks(false, 96000, fine.stepSeconds).size(), 20u);
}

// Ten labels over a range of 2 give steps of 0.5, where the XY axis would take 0.25; twelve labels
// allow 0.2 and eleven values. Positions count down from the top, so with a top of 121 and a
// height of 240 the minimum lands at 361.
TEST(LevelLabels, StepByTheirOwnDivisorsAndPrintTheirDecimals) {
  std::vector<AxisLabel> labels;
  BuildLevelAxisLabels(labels, Axis(-1, 1), 0, 200, 10);
  EXPECT_EQ(TextsOf(labels), (std::vector<std::string>{"-1.0", "-0.5", "0.0", "0.5", "1.0"}));
  EXPECT_FLOAT_EQ(labels.front().position, 200);
  EXPECT_FLOAT_EQ(labels.back().position, 0);
  std::vector<AxisLabel> lower;
  BuildLevelAxisLabels(lower, Axis(-1, 1), 121, 240, 12);
  ASSERT_EQ(lower.size(), 11u);
  EXPECT_EQ(Ascii(lower[0].text), "-1.00");
  EXPECT_EQ(Ascii(lower[1].text), "-0.80");
  EXPECT_FLOAT_EQ(lower[0].position, 121 + 240);
  // Appended, not replaced.
  BuildLevelAxisLabels(labels, Axis(-1, 1), 0, 200, 10);
  EXPECT_EQ(labels.size(), 10u);
}

TEST(XYLabels, StepByQuartersWithinMinusOneToOne) {
  const std::vector<AxisLabel> labels = MakeXYAxisLabels(Axis(-1.1f, 1.1f), 400, 10, false);
  EXPECT_EQ(TextsOf(labels), (std::vector<std::string>{"-1.00", "-0.75", "-0.50", "-0.25", "0.00", "0.25", "0.50",
                                                       "0.75", "1.00"}));
  EXPECT_NEAR(labels.front().position, 0.1f / 2.2f * 400, 1e-3);
  EXPECT_EQ(GridPositions(labels).size(), 9u);
  // The axis reaches beyond full scale but its labels stop at -1 and 1. From the top, -1 lies at
  // (2 + 1) / 4 * 400 = 300.
  const std::vector<AxisLabel> wide = MakeXYAxisLabels(Axis(-2, 2), 400, 10, true);
  EXPECT_EQ(wide.front().value, -1);
  EXPECT_EQ(wide.back().value, 1);
  EXPECT_FLOAT_EQ(wide.front().position, 300) << "a vertical axis counts from the top";
}

// The limit of 44100 is inclusive on both sides. NaN fails every comparison and is dropped as
// well.
TEST(GridPositions, KeepOnlyLabelsWithinTheTraceArrays) {
  const std::vector<AxisLabel> labels{
      {-50000, 0, {}}, {-44100, 0, {}}, {0, 0, {}}, {44100, 0, {}}, {44100.5f, 0, {}}, {kNaN, 0, {}}};
  EXPECT_EQ(GridPositions(labels), (std::vector<float>{-44100, 0, 44100}));
}

// Only hand-edited settings make such axes; they get no labels and hence no
// grid, instead of logarithms of nothing.
TEST(BadSpans, GiveNoLabelsAndNoGrid) {
  const struct {
    float min, max;
  } spans[] = {{1, 1}, {2, -2}, {kNaN, 1}, {-1, kNaN}, {-kInfinity, 1}, {-1, kInfinity}, {kNaN, kNaN}};
  // MakeXYAxisSteps alone would clip an infinite bound to full scale and return ticks, so
  // MakeXYAxisLabels has to refuse such an axis itself.
  for (const auto& s : spans) {
    GraphAxis axis;
    axis.min = s.min;
    axis.max = s.max;
    EXPECT_TRUE(BuildSampleAxisLabels(axis, 400, 8).empty()) << s.min << " " << s.max;
    const TimeAxisLabels time = BuildTimeAxisLabels(axis, 400, 8, 44100, kWords);
    EXPECT_TRUE(time.labels.empty()) << s.min << " " << s.max;
    EXPECT_EQ(time.stepSeconds, 0.0);
    std::vector<AxisLabel> level;
    BuildLevelAxisLabels(level, axis, 0, 200, 10);
    EXPECT_TRUE(level.empty()) << s.min << " " << s.max;
    EXPECT_TRUE(MakeXYAxisLabels(axis, 400, 10, false).empty()) << s.min << " " << s.max;
  }
  // The XY fields reach an axis that lies wholly beyond 1.
  EXPECT_TRUE(MakeXYAxisLabels(Axis(1.5f, 2.0f), 400, 10, true).empty());
  EXPECT_TRUE(MakeXYAxisLabels(Axis(-2.0f, -1.5f), 400, 10, true).empty());
}

}  // namespace
