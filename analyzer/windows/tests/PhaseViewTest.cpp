// The phase view: frequency coordinates, zooms and forms, the block rules
// (pause, deferred axes), the level floors of both plot forms, and bins that
// have no place on the plot (a silent input, bin 0 on a log radius).

#include "analyzer/windows/PhaseView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/tests/EngineSignals.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/UsesGdiPlus.h"
#include "analyzer/graph/PhasePlotStyles.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/tests/PhaseTesting.h"
#include "analyzer/windows/tests/WindowTesting.h"

namespace {

using phase_testing::kPi;
using windows_testing::kGhost;

class PhaseViewTest : public ::testing::Test {
 protected:
  PhaseViewTest() { view_.SetSize(400.7f, 300.2f); }

  void SetRate(float rate) { ghost_.GetGlobalValue(DeviceGhost::kSampleRate)->SetFromControl(rate, 0, nullptr); }
  // Every level at `level` and every phase 0, as the next block draws them.
  void SetLevels(float level) {
    std::fill_n(view_.PhaseData().z.get(), PhaseView::kBins, level);
    std::fill_n(view_.PhaseData().x.get(), PhaseView::kBins, 0.0f);
  }
  void Redraw() {
    view_.dataChanged = true;
    view_.ProcessBlock(engine_.get(), 0);
  }
  // Blocks until a picture shows the bins the view holds: a block after
  // another with no line picture in the making. One that takes longer than
  // a block's share, as under load, shows only once whole, and bins that
  // came meanwhile go into the next.
  void Settle() {
    for (int settled = 0, block = 0; settled < 2 && block < 1000; ++block) {
      view_.ProcessBlock(engine_.get(), 0);
      settled = view_.BuildingLines() ? 0 : settled + 1;
    }
  }
  void RedrawWhole() {
    view_.dataChanged = true;
    Settle();
  }

  Grandel::UsesGdiPlus gdiplus_;
  model_testing::Texts texts_{};
  DeviceGhost ghost_{kGhost};
  PhaseView view_{&ghost_};
  std::unique_ptr<FFTProcessor> engine_ = std::make_unique<FFTProcessor>();
};

TEST_F(PhaseViewTest, FreshViewIsARectangularLogScatterOfUnmeasuredBins) {
  GraphPane& pane = view_.Pane();
  EXPECT_EQ(view_.GetSize().width, 400);
  EXPECT_EQ(view_.GetSize().height, 300);
  EXPECT_EQ(pane.pixelHeight, 300);
  EXPECT_FLOAT_EQ(pane.xAxis.min, -2 * kPi);
  EXPECT_FLOAT_EQ(pane.xAxis.max, 2 * kPi);
  EXPECT_FALSE(pane.xAxis.log);
  EXPECT_TRUE(pane.yAxis.log);
  EXPECT_FALSE(pane.logRadius);
  EXPECT_FLOAT_EQ(view_.GetXZoom(), 0.5f);
  EXPECT_FLOAT_EQ(view_.GetYZoom(), 1.0f);
  EXPECT_EQ(view_.PhaseData().z[17], PhaseView::kUnmeasuredLevel);
  EXPECT_NE(dynamic_cast<FullLineTickStyle*>(pane.xTickStyle.get()), nullptr);
  EXPECT_TRUE(view_.SupportsFeature(Grandel::kFeatureMouseDown));
  EXPECT_FALSE(view_.SupportsFeature(Grandel::kFeatureKeyFocus));
}

TEST_F(PhaseViewTest, FrequencyCoordinatesFollowTheRateAndTheForm) {
  struct Case {
    float deviceRate;  // 0: as the capture leaves it before it runs
    float half;
  };
  for (const Case& c : {Case{48000, 24000}, Case{0, 22050}, Case{96000, 48000}}) {
    SetRate(c.deviceRate);
    view_.SetPolar(true);
    view_.SetLinearFrequency(true);
    const float* y = view_.PhaseData().y.get();
    EXPECT_EQ(y[0], 0) << c.deviceRate;
    EXPECT_FLOAT_EQ(y[1], c.half / 8192) << c.deviceRate;
    EXPECT_FLOAT_EQ(y[8191], c.half * 8191 / 8192) << c.deviceRate;
    view_.SetLinearFrequency(false);
    EXPECT_TRUE(std::isinf(y[0]) && y[0] < 0) << "bin 0 keeps its place at log10(0)";
    EXPECT_FLOAT_EQ(y[1], std::log10(c.half / 8192));
    view_.SetPolar(false);
    view_.Pane().yAxis.SetMaximum(c.half);
    view_.UpdateFrequencyCoordinates();
    EXPECT_GE(y[0], 300) << "below 10 Hz: under the plot";
    EXPECT_EQ(y[8191], 0);
  }
  SetRate(48000);
  view_.SetPolar(true);
  view_.SetLinearFrequency(true);
  EXPECT_EQ(view_.PhaseData().y[1], 2.9296875f);
  EXPECT_EQ(view_.PhaseData().y[8191], 23997.0703125f);
}

TEST_F(PhaseViewTest, WithoutDeviceTheRateIs44100) {
  PhaseView alone(nullptr);
  EXPECT_EQ(alone.SampleRate(), 44100);
  EXPECT_FLOAT_EQ(alone.Pane().yAxis.max, 22050);
  SetRate(0);
  EXPECT_EQ(view_.SampleRate(), 44100);
}

TEST_F(PhaseViewTest, ZoomsKeepTheCentreAndCentresKeepTheSpan) {
  GraphPane& pane = view_.Pane();
  view_.SetXZoom(2);
  EXPECT_FLOAT_EQ(pane.xAxis.min, -kPi / 2);
  EXPECT_FLOAT_EQ(pane.xAxis.max, kPi / 2);
  EXPECT_FLOAT_EQ(view_.GetXZoom(), 2);
  view_.SetXCenter(1);
  EXPECT_FLOAT_EQ(pane.xAxis.min, 1 - kPi / 2);
  EXPECT_FLOAT_EQ(pane.xAxis.max, 1 + kPi / 2);
  view_.SetYZoom(2);
  EXPECT_FLOAT_EQ(pane.yAxis.max - pane.yAxis.min, (22050 - 10) * 0.5f);
  EXPECT_FLOAT_EQ(view_.GetYZoom(), 2);

  view_.SetPolar(true);
  pane.xAxis.SetMinimum(-22050);
  pane.xAxis.SetMaximum(22050);
  view_.SetXZoom(2);
  EXPECT_FLOAT_EQ(pane.xAxis.min, -11025);
  EXPECT_FLOAT_EQ(pane.xAxis.max, 11025);
  pane.yAxis.SetMinimum(-22050);
  view_.SetYMax(22050);
  EXPECT_FLOAT_EQ(view_.GetYZoom(), 1);
  EXPECT_TRUE(view_.axesChanged && view_.dataChanged);
}

TEST_F(PhaseViewTest, PolarLogTurnsBothAxesLogarithmicWithShortTicks) {
  view_.SetPolar(true);
  GraphPane& pane = view_.Pane();
  EXPECT_TRUE(pane.xAxis.log);
  EXPECT_TRUE(pane.yAxis.log);
  EXPECT_TRUE(pane.logRadius);
  EXPECT_NE(dynamic_cast<ShortTickStyle*>(pane.xTickStyle.get()), nullptr);
  EXPECT_NE(dynamic_cast<ShortTickStyle*>(pane.yTickStyle.get()), nullptr);
  EXPECT_EQ(view_.ReferenceA().x[0], -22050);
  EXPECT_EQ(view_.ReferenceA().x[1], 22050);
  EXPECT_EQ(view_.ReferenceB().y[0], -22050);
  view_.SetLinearFrequency(true);
  EXPECT_FALSE(pane.xAxis.log);
  EXPECT_FALSE(pane.yAxis.log);
  EXPECT_FALSE(pane.logRadius);
  EXPECT_NE(dynamic_cast<FullLineTickStyle*>(pane.xTickStyle.get()), nullptr);
}

TEST_F(PhaseViewTest, ABlockWithoutWindowsAppliesAxesButKeepsThePhases) {
  SetLevels(-3);
  view_.PhaseData().x[500] = 1.25f;
  const std::vector<float> rowsBefore(view_.PhaseData().y.get(), view_.PhaseData().y.get() + 8192);
  view_.SetYZoom(4);
  EXPECT_EQ(view_.PhaseData().y[4000], rowsBefore[4000]) << "deferred to the next block";
  view_.ProcessBlock(engine_.get(), 0);
  EXPECT_NE(view_.PhaseData().y[4000], rowsBefore[4000]);
  EXPECT_EQ(view_.PhaseData().x[500], 1.25f);
  EXPECT_EQ(view_.ReferenceA().x[0], -kPi) << "the rectangular zero-frequency line";
  EXPECT_FALSE(view_.axesChanged || view_.dataChanged);
}

TEST_F(PhaseViewTest, PausedViewKeepsItsPhasesWhileTheMeterMoves) {
  const auto left = engine_testing::Sine(16384, 997.0 / 48000, 0.5);
  const auto right = engine_testing::Sine(16384, 997.0 / 48000, 0.5, -std::numbers::pi / 3);
  const int windows = engine_testing::Feed(*engine_, left, right, FFTProcessor::kMaximum);
  ASSERT_EQ(windows, 1);
  engine_->ComputeCorrelation();
  CorrelationLevelMeter meter;
  view_.correlationMeter = &meter;
  view_.paused = true;
  view_.ProcessBlock(engine_.get(), windows);
  EXPECT_EQ(view_.PhaseData().x[340], 0);
  EXPECT_EQ(view_.PhaseData().z[340], PhaseView::kUnmeasuredLevel);
  EXPECT_NEAR(meter.value, 0.5, 0.01);
  view_.paused = false;
  view_.ProcessBlock(engine_.get(), windows);
  EXPECT_NE(view_.PhaseData().x[340], 0);
}

TEST_F(PhaseViewTest, TheSameBinsAgainRebuildNothingAndLeaveTheMeterAlone) {
  class CountingMeter : public CorrelationLevelMeter {
   public:
    void Invalidate() override { ++invalidated; }
    int invalidated = 0;
  };
  CountingMeter meter;
  view_.correlationMeter = &meter;
  auto feed = [this](double degrees) {
    const auto left = engine_testing::Sine(16384, 997.0 / 48000, 0.5);
    const auto right = engine_testing::Sine(16384, 997.0 / 48000, 0.5, -degrees * std::numbers::pi / 180);
    const int windows = engine_testing::Feed(*engine_, left, right, FFTProcessor::kMaximum);
    engine_->ComputeCorrelation();
    view_.ProcessBlock(engine_.get(), windows);
  };
  // A mark in the plot's style data stays only while the plot is not rebuilt.
  auto mark = [this] { phase_testing::MarkPhasePlot(view_); };
  auto marked = [this] { return phase_testing::PhasePlotMarked(view_); };
  feed(60);
  EXPECT_EQ(meter.invalidated, 1);
  mark();
  view_.ProcessBlock(engine_.get(), 1);
  EXPECT_TRUE(marked()) << "the same bins rebuilt the plot";
  EXPECT_EQ(meter.invalidated, 1) << "the same correlation repainted the meter";
  feed(120);
  EXPECT_FALSE(marked());
  EXPECT_EQ(meter.invalidated, 2);
  // A change of form is drawn at the next block even with the same bins.
  mark();
  view_.SetViewMode(PhaseView::kScatter);
  view_.ProcessBlock(engine_.get(), 1);
  EXPECT_FALSE(marked());
}

TEST_F(PhaseViewTest, SinePairThroughTheControllerGivesItsPhaseAtItsBin) {
  SetRate(48000);
  NVEQAnalysisController controller(nullptr);
  controller.SetPhaseView(&view_);
  CorrelationLevelMeter meter;
  view_.correlationMeter = &meter;
  // Input 2 lags input 1 by 60 degrees: the left relative to the right leads by π/3.
  auto left = engine_testing::Sine(48000, 997.0 / 48000, 0.5);
  auto right = engine_testing::Sine(48000, 997.0 / 48000, 0.5, -std::numbers::pi / 3);
  for (std::int32_t offset = 0; offset + 3200 <= 48000; offset += 3200) {
    float* channels[] = {left.data() + offset, right.data() + offset};
    controller.ProcessBlock(channels, nullptr, 2, 0, 3200);
  }
  EXPECT_NEAR(view_.PhaseData().x[340], std::numbers::pi / 3, 0.01);
  const float* levels = view_.PhaseData().z.get();
  EXPECT_EQ(std::max_element(levels, levels + 8192) - levels, 340);
  EXPECT_NEAR(meter.value, 0.5, 0.01) << "cos(60 degrees)";
}

// Plot floors: a scatter spot needs a level above the floor, a line segment
// one bin at a tenth of the way from the floor to 0 dB.
TEST_F(PhaseViewTest, LevelFloorsOfScatterAndLine) {
  struct Case {
    float floor;
    float level;
    bool drawn;
  };
  const Case scatter[] = {{-80, -80, false}, {-80, -90, false}, {-80, -79.5f, true},
                          {0, -0.5f, false}, {0, 0, true},      {0, 3, true}};
  for (const Case& c : scatter) {
    view_.filterFloor = c.floor;
    view_.SetViewMode(PhaseView::kScatter);
    SetLevels(c.level);
    Redraw();
    EXPECT_EQ(phase_testing::LitPixels(view_) > 0, c.drawn) << c.floor << " " << c.level;
  }
  const Case line[] = {{-80, -72, true}, {-80, -72.1f, false}, {0, -0.1f, false}, {0, 0, true}};
  for (const Case& c : line) {
    view_.filterFloor = c.floor;
    view_.SetViewMode(PhaseView::kLine);
    SetLevels(c.level);
    RedrawWhole();
    EXPECT_EQ(phase_testing::LitPixels(view_) > 0, c.drawn) << c.floor << " " << c.level;
  }
}

// A line view of 1600 x 1000 whose lines join bins at random phases up to a
// whole turn apart: a picture of them takes more than a block's work.
class PhaseViewLongLines : public PhaseViewTest {
 protected:
  void SetUp() override {
    view_.SetSize(1600, 1000);
    view_.SetXZoom(1);
    view_.maxDeltaTheta = 1;
    view_.SetViewMode(PhaseView::kLine);
  }
  void RandomBins(unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> phase(-kPi, kPi);
    for (std::uint32_t bin = 0; bin < PhaseView::kBins; ++bin) {
      view_.PhaseData().x[bin] = phase(random);
      view_.PhaseData().z[bin] = 0;
    }
  }
};

// What the phase plot draws over the whole pane.
std::vector<Gdiplus::ARGB> Drawn(GraphPane& pane, GraphPlotStyle& style, GraphData& data,
                                 GraphPlotStyleData* prepared) {
  Grandel::testing::TestSurface surface(static_cast<int>(pane.GetSize().width),
                                        static_cast<int>(pane.GetSize().height));
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  style.Draw(context, &pane, &data, prepared);
  return surface.Pixels();
}

TEST_F(PhaseViewLongLines, BinsThatComeWhileALinePictureIsBuiltAreDrawnOnceItIsWholePausedOrNot) {
  RandomBins(1);
  Redraw();
  RandomBins(2);
  view_.paused = true;
  Settle();
  // The newest bins, drawn by a style of the view's settings of its own.
  GraphPane& pane = view_.Pane();
  PhaseLinePlot style(new SimpleColorMap({1, 1, 1, 1}), view_.filterFloor, view_.maxDeltaTheta);
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, &view_.PhaseData()));
  ASSERT_TRUE(style.Building()) << "a picture small enough for one block tells nothing here";
  while (style.Building()) prepared.reset(style.MakeStyleData(&pane, &view_.PhaseData()));
  GraphPlotStyle* shown = nullptr;
  GraphPlotStyleData* shownData = nullptr;
  for (PlotEntry& entry : pane.plots) {
    if (entry.data.get() == &view_.PhaseData()) {
      shown = entry.style.get();
      shownData = entry.styleData.get();
    }
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(Drawn(pane, *shown, view_.PhaseData(), shownData), Drawn(pane, style, view_.PhaseData(), prepared.get()));
}

// Blocks come 15 a second, frames 60: between blocks a line picture in the
// making goes on a frame after its last part, until it is whole.
TEST_F(PhaseViewLongLines, ALinePictureGoesOnBetweenBlocksAFrameAfterItsLastPart) {
  model_testing::OnTestClock clock;
  RandomBins(1);
  Redraw();
  ASSERT_TRUE(view_.BuildingLines()) << "a picture small enough for one block tells nothing here";
  int frames = 0;
  for (; frames < 1000 && view_.BuildingLines(); ++frames) clock.AdvanceMilliseconds(17);
  EXPECT_FALSE(view_.BuildingLines()) << frames << " frames";
  EXPECT_GT(phase_testing::LitPixels(view_), 10000);
}

// A silent right input makes every phase NaN, and bin 0 of a log radius
// lies at minus infinity: neither reaches a pixel in any form.
TEST_F(PhaseViewTest, BinsWithoutPlaceDrawNothing) {
  const auto left = engine_testing::Sine(16384, 997.0 / 48000, 0.5);
  const std::vector<float> silence(16384, 0.0f);
  ASSERT_EQ(engine_testing::Feed(*engine_, left, silence, FFTProcessor::kMaximum), 1);
  for (bool polar : {false, true}) {
    for (bool linear : {false, true}) {
      view_.SetPolar(polar);
      view_.SetLinearFrequency(linear);
      view_.SetViewMode(PhaseView::kScatter);
      view_.ProcessBlock(engine_.get(), 1);
      EXPECT_TRUE(std::isnan(view_.PhaseData().x[340]));
      EXPECT_EQ(phase_testing::LitPixels(view_), 0) << polar << linear;
      view_.SetViewMode(PhaseView::kLine);
      view_.ProcessBlock(engine_.get(), 1);
      EXPECT_EQ(phase_testing::LitPixels(view_), 0) << polar << linear;
    }
  }
  // Loud bins with a phase still draw on a log radius, bin 0 left out.
  SetLevels(0);
  view_.SetViewMode(PhaseView::kScatter);
  Redraw();
  EXPECT_GT(phase_testing::LitPixels(view_), 0);
}

}  // namespace
