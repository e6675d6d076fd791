/*
 * Pins the layout arithmetic of the spectrum window with hand-worked numbers and no window or
 * device. Most tests walk a table of cases, feed each to a free function and compare its plain
 * result, while a SCOPED_TRACE or a streamed message names the failing case. Axes for the tick and
 * drag tests come from one helper, and tick lists are reduced to their values before comparing.
 * Levels on an axis are stored 24 above their dB value, so -64 to 0 dB is an axis of -40 to 24.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/SpectralAxisSettings.h"
#include "analyzer/windows/SpectralAxisTicks.h"
#include "analyzer/windows/SpectralFrequencyDrag.h"
#include "analyzer/windows/SpectralGraphPlacement.h"
#include "analyzer/windows/SpectralViewModes.h"

namespace {

GraphAxis Axis(float minimum, float maximum, bool logarithmic) {
  GraphAxis axis;
  axis.SetLog(logarithmic);
  axis.SetMinimum(minimum);
  axis.SetMaximum(maximum);
  return axis;
}

// Keeps the order of the ticks, so comparing the result with a list checks their sequence as well
// as their values.
std::vector<double> Values(const std::vector<SpectralAxisTick>& ticks) {
  std::vector<double> values;
  for (const SpectralAxisTick& tick : ticks) values.push_back(tick.value);
  return values;
}

TEST(SpectralFieldLimits, FollowTheSampleRateAndTheSubtractMode) {
  struct Case {
    double sampleRate;
    std::int32_t mode;
    float offsetReset, frequencyTop, levelOffsetReset, levelMinimumReset, levelFloorOfRange, levelTop, floorReset;
  };
  const Case cases[] = {
      {44100, kSpectralMax, 11030, 22050, -32, -64, -144, 0, -80},
      {48000, kSpectralMax, 12005, 24000, -32, -64, -144, 0, -80},
      {44100, kSpectralSubtract, 11030, 22050, 0, 0, -144, 144, -24},
      // A capture that has not reported its rate yet reads 0.
      {0, kSpectralShared, 11030, 22050, -32, -64, -144, 0, -80},
      {std::numeric_limits<double>::quiet_NaN(), kSpectralLeft, 11030, 22050, -32, -64, -144, 0, -80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleRate);
    // The top of the frequency fields is half the usable rate: 44100 * 0.5 = 22050. The offset
    // resets to the middle of the range, (10 + 22050) / 2 = 11030, and at 48000 to (10 + 24000) /
    // 2 = 12005. A rate of 0 or NaN gives the numbers of 44100.
    const SpectralFieldLimits limits = SpectralFieldLimitsFor(AnalysisWindow::UsableSampleRate(c.sampleRate) * 0.5, c.mode);
    EXPECT_FLOAT_EQ(limits.frequencyOffset.reset, c.offsetReset);
    EXPECT_FLOAT_EQ(limits.frequencyMaximum.reset, c.frequencyTop);
    EXPECT_FLOAT_EQ(limits.frequencyMinimum.reset, 10);
    for (const FieldLimits& field : {limits.frequencyOffset, limits.frequencyMinimum, limits.frequencyMaximum}) {
      EXPECT_FLOAT_EQ(field.minimum, 10);
      EXPECT_FLOAT_EQ(field.maximum, c.frequencyTop);
    }
    EXPECT_FLOAT_EQ(limits.levelOffset.reset, c.levelOffsetReset);
    EXPECT_FLOAT_EQ(limits.levelMinimum.reset, c.levelMinimumReset);
    EXPECT_FLOAT_EQ(limits.levelMaximum.reset, 0);
    for (const FieldLimits& field : {limits.levelOffset, limits.levelMinimum, limits.levelMaximum}) {
      EXPECT_FLOAT_EQ(field.minimum, c.levelFloorOfRange);
      EXPECT_FLOAT_EQ(field.maximum, c.levelTop);
    }
    EXPECT_FLOAT_EQ(limits.floor.reset, c.floorReset);
    EXPECT_FLOAT_EQ(limits.floor.minimum, -144);
    EXPECT_FLOAT_EQ(limits.floor.maximum, -1);
  }
}

TEST(SpectralAxisSettings, KeepTheSubtractRangeApart) {
  SpectralAxisSettings settings;
  // One write goes to each of the two level sets. The floor of Shared stays at -80 and the minimum
  // of Subtract at -64, while Left sees the -90 written through Max because those modes share a
  // set.
  settings.LevelsFor(kSpectralSubtract).floor = -30;
  settings.LevelsFor(kSpectralMax).minimum = -90;
  EXPECT_FLOAT_EQ(settings.LevelsFor(kSpectralShared).floor, -80);
  EXPECT_FLOAT_EQ(settings.LevelsFor(kSpectralSubtract).minimum, -64);
  EXPECT_FLOAT_EQ(settings.LevelsFor(kSpectralSubtract).maximum, 64);
  EXPECT_FLOAT_EQ(settings.LevelsFor(kSpectralLeft).minimum, -90);
  EXPECT_FLOAT_EQ(settings.LevelsFor(kSpectralSubtract).floor, -30);
}

TEST(SpectralViewModes, ChooseTheFirstGraphsChannels) {
  // Indexed by mode, so a new view mode needs an entry here, or the loop reads past the end.
  const std::int32_t expected[] = {1, 2, 1, 1, 16, 4, 8};
  for (std::int32_t mode = 0; mode < kSpectralViewModeCount; ++mode) {
    EXPECT_EQ(FirstGraphChannelBits(mode), expected[mode]) << mode;
  }
  // Modes outside the table on either side fall back to channel bit 1.
  EXPECT_EQ(FirstGraphChannelBits(9), 1);
  EXPECT_EQ(FirstGraphChannelBits(-1), 1);
}

TEST(SpectralFrequencyDrag, StepsByTheSpanOrTheDraggedEnd) {
  struct Case {
    FrequencyField field;
    bool logarithmic;
    Point movement;
    float expected;
  };
  // On a log axis a dragged end moves by 1% of its starting value per pixel: 22050 gives 220.5 Hz,
  // or 2205 over 10 pixels. On a linear axis the step is 1% of the span, (22050 - 100) / 100 =
  // 219.5 Hz. The offset takes the span step even on a log axis, and {2, 1} counts as 2 - 1 = 1
  // pixel.
  const Case cases[] = {
      {FrequencyField::kMinimum, true, {10, 0}, 110},  // 1 Hz a pixel at 100 Hz
      {FrequencyField::kMinimum, false, {10, 0}, 2295},  // 219.5 Hz a pixel
      {FrequencyField::kMaximum, true, {0, 10}, 22050 - 2205},  // up is more, down less
      {FrequencyField::kOffset, true, {2, 1}, 100 + 219.5f},
      {FrequencyField::kMinimum, true, {-1000, 0}, 10},  // kept inside the field
      {FrequencyField::kMaximum, false, {1000, 0}, 24000},
  };
  for (const Case& c : cases) {
    const float start = c.field == FrequencyField::kMaximum ? 22050.0f : 100.0f;
    const GraphAxis axis = Axis(100, 22050, c.logarithmic);
    EXPECT_NEAR(DraggedFrequency(c.field, axis, start, c.movement, 10, 24000), c.expected, 0.01)
        << static_cast<int>(c.field) << " log " << c.logarithmic;
  }
}

TEST(SpectralAxisTicks, LevelStepsFitTheBudget) {
  struct Case {
    float minimumDb, maximumDb;
    unsigned budget;
    std::vector<double> expected;
  };
  // The budget limits steps across the range, not labels: -1 to 0 dB in quarters is 4 steps and
  // passes a budget of 4, yet shows five labels. With a budget of 5, 64 dB in steps of 12 would be
  // 5.3 steps, so the step becomes 24. An empty or reversed range gives no ticks.
  const Case cases[] = {
      {-64, 0, 20, {-60, -54, -48, -42, -36, -30, -24, -18, -12, -6, 0}},
      {-64, 0, 5, {-48, -24, 0}},
      {-64, 0, 1, {-48, -24, 0}},  // 24 dB even when nothing fits
      {-64, 64, 5, {-48, -24, 0, 24, 48}},
      {-1, 0, 4, {-1, -0.75, -0.5, -0.25, 0}},
      {-1, 0, 10, {-1, -0.9, -0.8, -0.7, -0.6, -0.5, -0.4, -0.3, -0.2, -0.1, 0}},
      {0, 0, 20, {}},
      {0, -64, 20, {}},
  };
  for (const Case& c : cases) {
    // The 24 added here is taken off again by LevelTicks, whose values are in dB.
    const GraphAxis axis = Axis(c.minimumDb + 24, c.maximumDb + 24, false);
    const std::vector<SpectralAxisTick> ticks = LevelTicks(axis, 227, c.budget);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(Values(ticks).size(), c.expected.size()) << c.minimumDb << ".." << c.maximumDb;
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i].value, c.expected[i], 1e-9);
  }
}

TEST(SpectralAxisTicks, LevelPositionsRunDownTheGraph) {
  const std::vector<SpectralAxisTick> ticks = LevelTicks(Axis(-40, 24, false), 320, 5);
  ASSERT_EQ(ticks.size(), 3u);
  // The bottom of the axis is -64 dB, so -48 dB lies 16 of 64 dB up, at 320 * 0.75 = 240 pixels
  // from the top.
  EXPECT_FLOAT_EQ(ticks[0].position, 320 * (1 - 16.0f / 64));  // -48 dB
  EXPECT_FLOAT_EQ(ticks[2].position, 0);  // 0 dB at the top
  EXPECT_EQ(ticks[0].step, 24);
  EXPECT_EQ(LevelTicks(Axis(23, 24, false), 320, 4)[1].extraDecimals, 2);  // quarter dB steps
}

TEST(SpectralAxisTicks, FrequencyLabels) {
  struct Case {
    float minimum, maximum;
    bool logarithmic;
    unsigned budget;
    std::vector<double> expected;
  };
  // Log ticks start with a 0 ahead of the decades. A budget of 5 keeps every second decade, and 6
  // keeps them all from 10 up.
  const Case cases[] = {
      {10, 22050, false, 12, {2500, 5000, 7500, 10000, 12500, 15000, 17500, 20000}},
      {10, 22050, true, 5, {0, 100, 10000}},
      {10, 22050, true, 6, {0, 10, 100, 1000, 10000}},
      {0, 100, false, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {1000, 1000, false, 10, {}},
      {2000, 1000, false, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(Values(FrequencyTicks(Axis(c.minimum, c.maximum, c.logarithmic), 1000, c.budget)), c.expected);
  }
  const std::vector<SpectralAxisTick> linear = FrequencyTicks(Axis(10, 22050, false), 2204, 12);
  EXPECT_EQ(linear[0].step, 2500);
  EXPECT_EQ(linear[0].extraDecimals, 2);
  // 22040 Hz over 2204 pixels is 10 Hz a pixel, so 2500 Hz sits at (2500 - 10) / 10 = 249.
  EXPECT_NEAR(linear[0].position, 249, 0.01);
  const std::vector<SpectralAxisTick> decades = FrequencyTicks(Axis(10, 10000, true), 300, 6);
  // Index 2 is 100 Hz because the ticks begin 0, 10, 100.
  EXPECT_FLOAT_EQ(decades[2].position, 100);  // 100 Hz one decade of three along
}

TEST(SpectralAxisTicks, GridLinesBelowTheSampleRate) {
  const std::vector<float> grid = FrequencyGridLines(true, 44100, {});
  ASSERT_EQ(grid.size(), 36u);  // four decades of nine
  EXPECT_FLOAT_EQ(grid.front(), 10);
  // A decade that starts below the rate is drawn whole, so the one from 10000 runs on to 90000,
  // past 44100. At a rate of 10 not even the first decade starts below it.
  EXPECT_FLOAT_EQ(grid.back(), 90000);
  EXPECT_TRUE(FrequencyGridLines(true, 10, {}).empty());
  EXPECT_TRUE(FrequencyGridLines(true, std::nan(""), {}).empty());
  // A linear grid takes one line from each tick passed in, here 0 to 100 in tens.
  const std::vector<float> linear = FrequencyGridLines(false, 44100, FrequencyTicks(Axis(0, 100, false), 100, 10));
  EXPECT_EQ(linear.size(), 11u);
}

TEST(SpectralAxisTicks, BudgetsCountPixelsPerLabel) {
  // The results match 40 pixels a frequency label and 20 a level label, rounded down: 227 / 40
  // gives 5 and 227 / 20 gives 11.
  EXPECT_EQ(FrequencyLabelBudget(227), 5u);
  EXPECT_EQ(FrequencyLabelBudget(240), 6u);
  EXPECT_EQ(LevelLabelBudget(227), 11u);
  EXPECT_EQ(LevelLabelBudget(0), 0u);
}

TEST(SpectralGraphPlacement, FollowsTheViewMode) {
  struct Case {
    Size window;
    std::int32_t mode;
    Rect first;
    Rect second;
    bool secondShown;
  };
  // The margins take 80 + 193 pixels across and 40 + 40 down, so 1000 leaves 727. Side by side,
  // 727 less a gap of 10 is 717, giving 358 to each graph. The odd pixel widens the gap, because
  // the second graph ends at the right edge: 80 + 727 - 358 = 449. At 1001 the split is even and
  // each gets 359.
  const Case cases[] = {
      {{500, 307}, kSpectralMax, {80, 40, 227, 227}, {}, false},
      {{1000, 600}, kSpectralShared, {80, 40, 727, 520}, {}, false},
      {{1000, 600}, kSpectralSideBySide, {80, 40, 358, 520}, {449, 40, 358, 520}, true},
      {{1000, 600}, kSpectralStacked, {80, 40, 727, 255}, {80, 305, 727, 255}, true},
      {{1001, 601}, kSpectralSideBySide, {80, 40, 359, 521}, {449, 40, 359, 521}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto placement = PlaceSpectralGraphs(c.window, c.mode);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->first, c.first);
    EXPECT_EQ(placement->secondShown, c.secondShown);
    if (c.secondShown) {
      EXPECT_EQ(placement->second, c.second);
    }
  }
  // An unknown mode yields no placement at all, so callers must test the result before using it.
  EXPECT_FALSE(PlaceSpectralGraphs({1000, 600}, 9));
}

}  // namespace
