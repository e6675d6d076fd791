// The spectrum graph: its axes and grids at each rate, zooms, the EQ
// overlay until it is hidden, the curves' redraw rule and Shared, and the
// spectrogram as the view paints it (Subtract colours, the floor's scale,
// floors out of range, a view without size).

#include "analyzer/windows/NVEQGraphView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/EQOverlay.h"
#include "analyzer/windows/EQPageConsoleClient.h"
#include "analyzer/windows/tests/WindowTesting.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;
using windows_testing::kGhost;

// The test window, the view in it and the pixels read back share this size, so the comparison
// covers the whole view.
constexpr int kShownWidth = 400;
constexpr int kShownHeight = 240;

// Hands out an engine whose spectra the tests write.
class EngineOnly final : public NVEQAnalysisControllerClient {
 public:
  void SetGraphView1(GraphViewLink*) override {}
  void SetGraphView2(GraphViewLink*) override {}
  void SetGraphView3(GraphViewLink*) override {}
  void SetGraphView4(GraphViewLink*) override {}
  void SetScopeView(ScopeViewLink*) override {}
  void SetXYScopeView(ScopeViewLink*) override {}
  void SetPhaseView(PhaseViewLink*) override {}
  void SetBlockClient(AnalysisBlockClient*) override {}
  void SetRunning(bool run) override { running = run; }
  // The engine stays owned here. A view gets a bare pointer to it, so the client must outlive the
  // view.
  FFTProcessor* GetFFTProcessor() override { return engine.get(); }

  // Writes the same level into every bin, so a test that wants single peaks has to fill first and
  // then set its bins.
  void Fill(FFTProcessor::Spectrum spectrum, float level) {
    std::fill_n(engine->SpectrumData(spectrum), FFTProcessor::kBins, level);
  }

  std::unique_ptr<FFTProcessor> engine = std::make_unique<FFTProcessor>();
  bool running = false;
};

// Keeps what the view tells the page, in order: the last entry is the current selection, and the
// size shows whether a step told anything.
class RecordingPage final : public EQPageConsoleClient {
 public:
  void BandSelected(FreqGainControlPoint* handle, std::int32_t band, NVEQGraphView*) override {
    selections.push_back({handle, band});
  }
  void FrequencyAxisChanged() override { ++axisChanges; }

  std::vector<std::pair<FreqGainControlPoint*, std::int32_t>> selections;
  int axisChanges = 0;
};

// Counts the rebuilds of the plot it styles.
class CountingStyle final : public GraphPlotStyle {
 public:
  // The counter belongs to the test and must stay valid for as long as the plot can be rebuilt.
  explicit CountingStyle(int* rebuilds) : rebuilds_(rebuilds) {}
  GraphPlotStyleData* MakeStyleData(GraphPane*, GraphData*) override {
    ++*rebuilds_;
    // Null serves as style data here because Draw uses none; the count alone matters.
    return nullptr;
  }
  void Draw(Grandel::DrawingContext&, GraphPane*, GraphData*, GraphPlotStyleData*) override {}

 private:
  int* rebuilds_;
};

// The members follow the byte order of a 32-bit GDI+ ARGB pixel in memory, blue first, so four
// bytes can be copied straight in.
struct Pixel {
  std::uint8_t blue, green, red, alpha;
  bool operator==(const Pixel&) const = default;
};

class GraphView : public ::testing::Test {
 protected:
  // The rate goes into the ghost before the view is built, so that the constructor already finds
  // it. A second call replaces the view, and references taken from View() or Pane() before it are
  // then dead.
  void Make(float sampleRate) {
    ghost_.GetGlobalValue(DeviceGhost::kSampleRate)->UpdateFromDevice(sampleRate, 0);
    view_ = std::make_unique<NVEQGraphView>(&ghost_, &page_, &controller_);
  }
  NVEQGraphView& View() { return *view_; }
  GraphPane& Pane() { return view_->Pane(); }
  // The surface is thrown away. What counts is that drawing brings the spectrogram's bitmap up to
  // date, which At then reads.
  void Paint() {
    Grandel::testing::TestSurface surface(64, 64);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    view_->Draw(context);
  }
  // Takes coordinates as shown on screen: y 0 is the row added last, and older rows lie below it.
  // Needs a Paint first, and a point inside the bitmap.
  Pixel At(std::uint32_t x, std::uint32_t y) const {
    Pixel pixel{};
    std::memcpy(&pixel, view_->Spectrogram().PixelShownAt(x, y), 4);
    return pixel;
  }
  // Finds the plot by the address of its data. A plot that is missing fails the test, so that it
  // can't pass for a hidden one.
  bool PlotVisible(const GraphData& data) {
    for (const PlotEntry& entry : Pane().plots) {
      if (entry.data.get() == &data) return entry.visible;
    }
    ADD_FAILURE() << "no such plot";
    return false;
  }
  // A live view with the spectrogram shown, sized `width` × `height`.
  void MakeLive(float width, float height) {
    Make(48000);
    View().SetSize(width, height);
    View().SetDisplay(NVEQGraphView::kSpectrogram, true);
    View().Start();
  }
  // Adds one row directly, without a block. All its bins are equal, so a test may look at any
  // column. The spectrum has to be the one the view's channel reads, such as kSpectrumDifference
  // for kDifference.
  void AddRow(FFTProcessor::Spectrum spectrum, float level) {
    controller_.Fill(spectrum, level);
    View().AddSpectrogramRow(controller_.engine.get());
  }

  // Members are destroyed in reverse order: the view goes first, while the page, controller and
  // ghost it was given still exist, and GDI+ goes last, after everything that may draw.
  Grandel::UsesGdiPlus gdiplus_;
  DeviceGhost ghost_{kGhost};
  EngineOnly controller_;
  RecordingPage page_;
  std::unique_ptr<NVEQGraphView> view_;
};

TEST_F(GraphView, ARateOfZeroOrNoneIsTakenAs44100) {
  struct Case {
    float rate, used;
  };
  for (const Case& c : {Case{0, 44100}, Case{kNaN, 44100}, Case{-48000, 44100}, Case{48000, 48000}}) {
    Make(c.rate);
    EXPECT_EQ(View().GetSampleRate(), c.used) << c.rate;
    EXPECT_EQ(Pane().xAxis.min, 10.0f);
    // The axis ends at half the rate in use: 22050 Hz for the three rates that are not usable,
    // 24000 Hz for 48000.
    EXPECT_EQ(Pane().xAxis.max, c.used / 2) << c.rate;
    EXPECT_TRUE(Pane().xAxis.log);
    EXPECT_EQ(Pane().yAxis.min, -150.0f);
    EXPECT_EQ(Pane().yAxis.max, 24.0f);
  }
  // A view must also come up with no ghost, page or controller, and then takes the same default
  // rate.
  NVEQGraphView alone(nullptr, nullptr, nullptr);
  EXPECT_EQ(alone.GetSampleRate(), 44100.0f);
  EXPECT_EQ(alone.SpectrumCurve1().count, 1536u);
}

TEST_F(GraphView, DefaultFrequencyGridsFollowTheRateAndScale) {
  struct Case {
    float rate;
    bool linear;
    std::size_t lines;
    float first, last;
  };
  // The log grid has the 9 lines of each of four decades, 10 to 90 up to 10000 to 90000, 36 in
  // all. Linear grids step by 1000, 2000 or 5000 Hz and run on to just below the full rate, not
  // half of it: 1000 to 47000 gives 47 lines at 48000. The last two rates have no linear grid.
  const Case cases[] = {
      {44100, false, 36, 10, 90000},  {48000, true, 47, 1000, 47000},   {44100, true, 44, 1000, 44000},
      {96000, true, 47, 2000, 94000}, {192000, true, 38, 5000, 190000}, {32000, true, 0, 0, 0},
      {132300, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Make(c.rate);
    View().SetLinearFrequency(c.linear);
    EXPECT_EQ(Pane().xAxis.log, !c.linear);
    const std::vector<float>& lines = Pane().xTicks;
    ASSERT_EQ(lines.size(), c.lines) << c.rate << (c.linear ? " linear" : " log");
    // An empty grid has no first or last line to read.
    if (c.lines == 0) continue;
    EXPECT_EQ(lines.front(), c.first) << c.rate;
    EXPECT_EQ(lines.back(), c.last) << c.rate;
  }
}

TEST_F(GraphView, ARateChangeRebuildsTheGridAndTellsThePage) {
  Make(44100);
  View().SetLinearFrequency(true);
  // One change in all, so building the view told the page nothing.
  EXPECT_EQ(page_.axisChanges, 1);
  // The new rate has to be in the ghost before the view is told, since SampleRateChanged is not
  // handed a value.
  ghost_.GetGlobalValue(DeviceGhost::kSampleRate)->UpdateFromDevice(48000, 0);
  View().SampleRateChanged();
  EXPECT_EQ(page_.axisChanges, 2);
  EXPECT_EQ(Pane().xTicks.back(), 47000.0f);
  // The axis range stays; the display points move to the new rate.
  EXPECT_EQ(Pane().xAxis.max, 22050.0f);
  // The last of the 1536 points now lies past the old half rate of 22050, although the axis still
  // ends there.
  EXPECT_GT(View().SpectrumCurve1().x[1535], 22050.0f);
}

TEST_F(GraphView, ZoomsSpanFromTheCentre) {
  Make(48000);
  // The middle of the full axis is 12005 Hz. A zoom is a factor on the full span of 23990 Hz, so 4
  // leaves 5997.5 Hz around the same middle.
  const float centre = (10.0f + 24000.0f) / 2;
  View().SetFrequencyZoom(1);
  EXPECT_FLOAT_EQ(Pane().xAxis.max - Pane().xAxis.min, 23990.0f);
  EXPECT_FLOAT_EQ((Pane().xAxis.max + Pane().xAxis.min) / 2, centre);
  EXPECT_FLOAT_EQ(View().GetFrequencyZoom(), 1.0f);
  View().SetFrequencyZoom(4);
  EXPECT_FLOAT_EQ(Pane().xAxis.max - Pane().xAxis.min, 23990.0f / 4);
  EXPECT_FLOAT_EQ(View().GetFrequencyZoom(), 4.0f);
  View().SetFrequencyCentre(5000);
  // Moving the centre keeps the span: half of 5997.5 is 2998.75, so the axis starts at 2001.25 Hz.
  EXPECT_FLOAT_EQ(Pane().xAxis.min, 5000.0f - 23990.0f / 8);
  EXPECT_FLOAT_EQ(View().GetFrequencyZoom(), 4.0f);
  // A zoom that is no factor changes nothing.
  for (float zoom : {0.0f, -1.0f, kNaN, kInfinity}) {
    View().SetFrequencyZoom(zoom);
    View().SetLevelZoom(zoom);
  }
  EXPECT_FLOAT_EQ(View().GetFrequencyZoom(), 4.0f);
  // The level axis still has its first range, which shows that SetLevelZoom refused the four
  // values as well.
  EXPECT_EQ(Pane().yAxis.min, -150.0f);

  // Level zoom 1 means 64 dB, not the full 174 dB of the axis. The middle of -150 to 24 is -63, so
  // the axis becomes -95 to -31, and zoom 2 halves that to 32 dB.
  View().SetLevelZoom(1);
  EXPECT_FLOAT_EQ(Pane().yAxis.min, -63.0f - 32.0f);
  EXPECT_FLOAT_EQ(Pane().yAxis.max, -63.0f + 32.0f);
  View().SetLevelZoom(2);
  EXPECT_FLOAT_EQ(Pane().yAxis.max - Pane().yAxis.min, 32.0f);
  View().SetLevelCentre(0);
  EXPECT_FLOAT_EQ(Pane().yAxis.min, -16.0f);
  View().SetLevelMax(24);
  EXPECT_FLOAT_EQ(Pane().yAxis.max, 24.0f);
}

TEST_F(GraphView, LevelGridLinesSitAtDisplayLevelsWithoutTheEQLinesOnceHidden) {
  Make(48000);
  // From 24 down to -150 is 174 dB, which makes 30 lines at 6 dB apart.
  ASSERT_EQ(Pane().yTicks.size(), 30u);
  EXPECT_EQ(Pane().yTicks.front(), 24.0f);
  EXPECT_EQ(Pane().yTicks.back(), -150.0f);
  View().SetLevelGridLines({-60, -30, 0});
  // Display levels are 24 above the levels given: -60, -30 and 0 land at -36, -6 and 24. The nine
  // EQ lines come first, and -6 and 24 appear twice because duplicates are kept.
  const std::vector<float> withEQ = {24, 18, 12, 6, 0, -6, -12, -18, -24, -36, -6, 24};
  EXPECT_EQ(Pane().yTicks, withEQ);
  View().ResetBandHandles();
  EXPECT_EQ(Pane().yTicks, (std::vector<float>{-36, -6, 24}));
  // The EQ lines stay away from later grids too: only -64 + 24 and -40 + 24 are left.
  View().SetLevelGridLines({-64, -40});
  EXPECT_EQ(Pane().yTicks, (std::vector<float>{-40, -16}));
}

TEST_F(GraphView, TheEQOverlayIsAFlatCurveUntilHiddenForGood) {
  Make(48000);
  View().SetSize(300, 200);
  const EQOverlay& overlay = View().Overlay();
  ASSERT_EQ(overlay.Curve().count, 1200u);
  EXPECT_EQ(overlay.Curve().x[0], 10.0f);
  EXPECT_FLOAT_EQ(overlay.Curve().x[1199], 24000.0f);
  // ASSERT ends the loop at the first point off 0 dB, which avoids up to 1200 messages for one
  // cause.
  for (std::uint32_t i = 0; i < 1200; ++i) ASSERT_EQ(overlay.Curve().y[i], 0.0f) << i;
  EXPECT_TRUE(PlotVisible(overlay.Curve()));
  for (std::int32_t band = 0; band < 7; ++band) EXPECT_FALSE(PlotVisible(overlay.BandCurve(band))) << band;

  // The reset hides the overlay. The detach, the new size and the rate change after it must each
  // leave it hidden.
  View().ResetBandHandles();
  View().DetachFromDevice();
  View().SetSize(200, 100);
  View().SampleRateChanged();
  EXPECT_FALSE(overlay.Shown());
  EXPECT_FALSE(PlotVisible(overlay.Curve()));
  int handles = 0;
  for (const auto& handle : Pane().controlPoints) {
    EXPECT_FALSE(handle->visible);
    // A bool counts as 0 or 1 here. The band handles remain in the pane after the reset and are
    // merely invisible, so all seven are still found.
    handles += dynamic_cast<FreqGainControlPoint*>(handle.get()) != nullptr;
  }
  EXPECT_EQ(handles, 7);
}

TEST_F(GraphView, APressedBandHandleIsToldToThePageWithItsBandwidthBars) {
  Make(48000);
  View().SetSize(400, 200);
  std::vector<FreqGainControlPoint*> bands;
  std::vector<GraphControlPoint*> bars;
  for (const auto& handle : Pane().controlPoints) {
    // The pane keeps both kinds in one list, so the type tells them apart: whatever is no
    // FreqGainControlPoint is a bandwidth bar. The order found is taken as the band number.
    if (auto* band = dynamic_cast<FreqGainControlPoint*>(handle.get())) {
      bands.push_back(band);
    } else {
      bars.push_back(handle.get());
    }
  }
  // The cases index up to bands[6], and bars[0] is read later, so wrong counts must stop the test
  // here.
  ASSERT_EQ(bands.size(), 7u);
  ASSERT_EQ(bars.size(), 2u);
  struct Case {
    int selectedCount;
    std::int32_t band;
    bool barsShown;
  };
  // All cases run on one view, so the bars that {1, 3} shows must be hidden again by {2, 3}, and
  // those of {1, 5} by {1, 6}. The page is told the band even when two points are selected and no
  // bars show.
  for (const Case& c : {Case{1, 3, true}, Case{2, 3, false}, Case{1, 0, false}, Case{1, 5, true}, Case{1, 6, false}}) {
    View().ControlPointSelected(c.selectedCount, bands[c.band]);
    ASSERT_FALSE(page_.selections.empty());
    EXPECT_EQ(page_.selections.back(), std::make_pair(bands[c.band], c.band));
    for (GraphControlPoint* bar : bars) EXPECT_EQ(bar->visible, c.barsShown) << c.band;
  }
  const std::size_t told = page_.selections.size();
  // Pressing a bar is not a band selection and tells the page nothing. Band 6 stays the selected
  // one, as the next check finds.
  View().ControlPointSelected(1, bars[0]);
  EXPECT_EQ(page_.selections.size(), told);
  // Turning a display kind on or off tells the selection again.
  View().SetDisplay(NVEQGraphView::kSpectrogram, true);
  EXPECT_EQ(page_.selections.back(), std::make_pair(bands[6], 6));
  View().ResetBandHandles();
  View().SetDisplay(NVEQGraphView::kSpectrumCurve, false);
  // After the reset no band is selected, which the page hears as a null handle and band 0. The
  // cast gives the pair the recorded type.
  EXPECT_EQ(page_.selections.back(), std::make_pair(static_cast<FreqGainControlPoint*>(nullptr), 0));
}

TEST_F(GraphView, StartingMakesTheViewLiveAndRunsTheController) {
  Make(48000);
  EXPECT_FALSE(View().Started());
  View().Start();
  EXPECT_TRUE(View().Started());
  EXPECT_TRUE(controller_.running);
  // The test chose neither a display nor a channel, so these are the view's own defaults.
  EXPECT_EQ(View().DisplayFlags(), NVEQGraphView::kSpectrumCurve);
  EXPECT_EQ(View().ChannelBits(), FFTProcessor::kMaximum);
}

TEST_F(GraphView, AFallingPeakIsReplottedOnceThenNotUntilItRises) {
  Make(48000);
  View().SetChannel(FFTProcessor::kMaximum);
  View().Start();
  int rebuilds = 0;
  // Neither this call nor the new axis minimum may count as a rebuild, since the first update has
  // to bring the count to 1.
  Pane().SetPlotStyle(&View().SpectrumCurve1(), new CountingStyle(&rebuilds), false);
  // The window's -64 dB at the bottom: the threshold is the level minimum
  // - 24, -64 display, -88 dB.
  Pane().yAxis.SetMinimum(-64 + 24);
  struct Step {
    float level;
    int rebuilds;
  };
  // With the threshold at -88 dB, -20 and -10 are each plotted. The first -89 is plotted once more
  // to take the old curve away, then -89 and -250 change nothing visible. A level of exactly -88
  // counts as visible again, and the fall after it costs one more rebuild.
  const Step steps[] = {{-20, 1}, {-10, 2}, {-89, 3}, {-89, 3}, {-250, 3}, {-88, 4}, {-89, 5}, {-89, 5}};
  for (const Step& step : steps) {
    controller_.Fill(FFTProcessor::kSpectrumMaximumPeak, step.level);
    View().UpdateSpectrumDisplay();
    EXPECT_EQ(rebuilds, step.rebuilds) << step.level;
  }
}

TEST_F(GraphView, SharedShowsLeftAndRightAndTheSpectrogramTheirMaximum) {
  MakeLive(100, 50);
  View().SetChannel(FFTProcessor::kLeftAndRight);
  // Both curves start at -151 all over, so the single bin raised in each is its one peak. With the
  // 24 dB display offset, 0 shows at 24 and -20 at 4.
  controller_.Fill(FFTProcessor::kSpectrumLeftPeak, -151);
  controller_.Fill(FFTProcessor::kSpectrumRightPeak, -151);
  controller_.engine->SpectrumData(FFTProcessor::kSpectrumLeftPeak)[100] = 0;
  controller_.engine->SpectrumData(FFTProcessor::kSpectrumRightPeak)[2000] = -20;
  View().UpdateSpectrumDisplay();
  const GraphData& left = View().SpectrumCurve1();
  const GraphData& right = View().SpectrumCurve2();
  auto highest = [](const GraphData& curve) {
    return static_cast<std::uint32_t>(std::max_element(curve.y.get(), curve.y.get() + curve.count) - curve.y.get());
  };
  EXPECT_EQ(left.y[highest(left)], 24.0f);
  EXPECT_EQ(right.y[highest(right)], 4.0f);
  // Each peak sits at the point whose centre is nearest its bin's frequency.
  const float hertzPerBin = 48000.0f / 16384;
  // Bin 100 is about 293 Hz and bin 2000 about 5859 Hz. The curve has fewer points than there are
  // bins, so a peak may sit up to 5% off.
  EXPECT_NEAR(left.x[highest(left)], 100 * hertzPerBin, 100 * hertzPerBin * 0.05f);
  EXPECT_NEAR(right.x[highest(right)], 2000 * hertzPerBin, 2000 * hertzPerBin * 0.05f);

  // In Shared the spectrogram reads this spectrum and not the two peak spectra set above, whose
  // levels would otherwise turn up in the row.
  controller_.Fill(FFTProcessor::kSpectrumMaximum, -7);
  View().AddSpectrogramRow(controller_.engine.get());
  // After a row is added, WriteRow is the index of that row, not of the next one.
  const float* row = View().Spectrogram().Row(View().Spectrogram().WriteRow());
  EXPECT_EQ(row[0], -7.0f);
  EXPECT_EQ(row[8191], -7.0f);

  View().SetChannel(FFTProcessor::kMaximum);
  for (const GraphData* curve : {&left, &right}) {
    // The change of channel alone resets both curves to -151. No update comes between, so old
    // peaks can't linger.
    EXPECT_EQ(*std::max_element(curve->y.get(), curve->y.get() + curve->count), -151.0f);
  }
}

// Without a spectrogram the pane carries the view's black itself, so that a
// moving curve reaches the screen from the pane alone: the screen shows what
// it showed when the pane let the black show through.
TEST_F(GraphView, TheSpectrumShowsWhatItShowedThroughATransparentPane) {
  Grandel::testing::TestWindow window(kShownWidth, kShownHeight);
  Make(48000);
  Grandel::testing::Show(View(), window.root(), {0, 0, kShownWidth, kShownHeight});
  View().SetChannel(FFTProcessor::kLeftAndRight);
  View().Start();
  controller_.Fill(FFTProcessor::kSpectrumLeftPeak, -60);
  controller_.Fill(FFTProcessor::kSpectrumRightPeak, -90);
  // Raises every 97th bin to varying heights so that both curves have steep, crossing edges. The
  // highest index written is 8148 + 13 = 8161.
  for (std::int32_t bin = 0; bin < FFTProcessor::kBins; bin += 97) {
    controller_.engine->SpectrumData(FFTProcessor::kSpectrumLeftPeak)[bin] = -float(bin % 41);
    controller_.engine->SpectrumData(FFTProcessor::kSpectrumRightPeak)[bin + 13] = -float(bin % 23);
  }
  View().UpdateSpectrumDisplay();
  window.Pump();
  const std::vector<std::uint32_t> carried = window.ShownPixels({0, 0, kShownWidth, kShownHeight});
  // Two black pictures would be equal as well, so this makes sure that there is something to
  // compare.
  EXPECT_GT(std::count_if(carried.begin(), carried.end(), [](std::uint32_t pixel) { return pixel != 0; }), 1000)
      << "the curves and the grid are shown";

  Pane().SetBackground(new TransparentGraphBkgd);
  // Without a repaint the second reading could be the first picture again, and the comparison
  // would prove nothing.
  Pane().Invalidate();
  window.Pump();
  EXPECT_EQ(window.ShownPixels({0, 0, kShownWidth, kShownHeight}), carried);
}

TEST_F(GraphView, SubtractClearsTheStoreTo0AndDrawsBySign) {
  MakeLive(8, 4);
  View().SetChannel(FFTProcessor::kDifference);
  const SpectrogramRaster& store = View().Spectrogram();
  // A difference of 0 means both sides are equal, so cleared rows must hold 0 here and not the
  // -151 of the other channels.
  for (std::uint32_t row : {0u, 511u, 1023u}) EXPECT_EQ(store.Row(row)[4000], 0.0f) << row;
  // The floor sets the scale on both sides of 0: -12 is 12/24, half green at 127, and 24 is full
  // red. The row added last is at the top.
  View().SetFloor(-24);
  AddRow(FFTProcessor::kSpectrumDifference, -12);
  AddRow(FFTProcessor::kSpectrumDifference, 24);
  Paint();
  EXPECT_EQ(At(3, 0), (Pixel{0, 0, 255, 255}));  // right above left: red
  EXPECT_EQ(At(3, 1), (Pixel{0, 127, 0, 255}));
  EXPECT_EQ(At(3, 2), (Pixel{0, 0, 0, 255}));  // cleared rows
  View().SetChannel(FFTProcessor::kMaximum);
  // Leaving the difference clears the store again, now to -151. A kept 0 would show as full level.
  EXPECT_EQ(store.Row(0)[4000], -151.0f);
}

TEST_F(GraphView, AFloorChangeRepaintsEveryLineAtTheNewScale) {
  MakeLive(8, 4);
  View().SetColorMap(NVEQGraphView::kGrey);
  SimpleColorMap grey({1, 1, 1, 1});
  auto mapped = [&grey](float v) {
    Pixel pixel{};
    grey.BytesAt(v, &pixel.red, &pixel.green, &pixel.blue, &pixel.alpha);
    return pixel;
  };
  AddRow(FFTProcessor::kSpectrumMaximum, 0);
  AddRow(FFTProcessor::kSpectrumMaximum, -40);
  Paint();
  // At the first floor of -80, the level -40 lies at (-40 + 80) / 80 = 0.5 and 0 at 1. The third
  // line was never filled and stays at 0.
  EXPECT_EQ(At(5, 0), mapped(0.5f));
  EXPECT_EQ(At(5, 1), mapped(1.0f));
  EXPECT_EQ(At(5, 2), mapped(0.0f));
  View().SetFloor(-40);
  Paint();
  // The same rows at floor -40: now -40 is the floor itself, and 0 is still the top. No row was
  // added, so the lines already painted had to be painted anew.
  EXPECT_EQ(At(5, 0), mapped(0.0f));
  EXPECT_EQ(At(5, 1), mapped(1.0f));
  // Paused: no row is taken.
  View().SetPaused(true);
  const std::uint32_t writeRow = View().Spectrogram().WriteRow();
  AddRow(FFTProcessor::kSpectrumMaximum, 0);
  EXPECT_EQ(View().Spectrogram().WriteRow(), writeRow);
}

TEST_F(GraphView, TheSpectrogramIsAnOpaqueBitmapForAnOpaquePaletteAndRepaintsItsLinesWhenThatChanges) {
  MakeLive(8, 4);
  View().SetFloor(-40);
  // This one row serves all the cases. It lies halfway from the floor to 0 dB, hence the 0.5
  // looked up below, and each change of palette has to repaint it.
  AddRow(FFTProcessor::kSpectrumMaximum, -20);
  struct Case {
    const char* name;
    std::int32_t colorMode;
    bool opaque;
    ColorMap* map;
  };
  JetColorMap4 colour;
  SimpleColorMap grey({1, 1, 1, 1});
  const Case cases[] = {
      {"colour", NVEQGraphView::kColor, true, &colour},
      {"grey, whose alpha follows the level", NVEQGraphView::kGrey, false, &grey},
      {"colour again", NVEQGraphView::kColor, true, &colour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View().SetColorMap(c.colorMode);
    Paint();
    EXPECT_EQ(View().Spectrogram().Bitmap().IsOpaque(), c.opaque);
    Pixel expected{};
    c.map->BytesAt(0.5f, &expected.red, &expected.green, &expected.blue, &expected.alpha);
    EXPECT_EQ(At(5, 0), expected);
  }
  // Grey is chosen first because its own bitmap is not opaque: an opaque one can then come from
  // the difference alone.
  View().SetColorMap(NVEQGraphView::kGrey);
  View().SetChannel(FFTProcessor::kDifference);
  Paint();
  EXPECT_TRUE(View().Spectrogram().Bitmap().IsOpaque()) << "the difference paints every line opaque";
}

// The view shows black wherever its spectrogram does not hide it: through a
// spectrogram drawn below full alpha, through a palette's translucent levels,
// and beside a bitmap of whole pixels in a view of fractional size.
TEST_F(GraphView, BlackShowsWhereverTheSpectrogramDoesNotHideIt) {
  struct Case {
    const char* name;
    std::int32_t colorMode;
    float alpha;
    float width;
    std::uint32_t red, green, blue;  // at (5, 0), over black
  };
  // The row lies at half level, which is cyan in colour. Half alpha over black halves that to 128,
  // and grey's half alpha turns white into 128.
  const Case cases[] = {
      {"opaque colour at full alpha", NVEQGraphView::kColor, 1.0f, 8, 0, 255, 255},
      {"opaque colour at half alpha", NVEQGraphView::kColor, 0.5f, 8, 0, 128, 128},
      {"grey, whose alpha follows the level", NVEQGraphView::kGrey, 1.0f, 8, 128, 128, 128},
      {"opaque colour in a view of fractional width", NVEQGraphView::kColor, 1.0f, 8.5f, 0, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLive(c.width, 4);
    View().SetFloor(-40);
    View().SetColorMap(c.colorMode);
    View().SetSpectrogramAlpha(c.alpha);
    AddRow(FFTProcessor::kSpectrumMaximum, -20);
    // Larger than the view, so that pixel 8, beside the bitmap of 8 whole pixels, can be read too.
    Grandel::testing::TestSurface surface(16, 8);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    // Coverage is tracked over the view's own rectangle. The view has to report all of it as
    // covered, whatever its palette, alpha or width.
    context.StartCoverage({0, 0, c.width, 4});
    View().Draw(context);
    EXPECT_TRUE(context.CoversSurface());
    const std::uint32_t shown = surface.Pixel(5, 0);
    EXPECT_EQ(shown >> 24, 255u) << std::hex << shown;
    // Pixels are read as alpha, red, green and blue from the top byte down. The tolerance of 1
    // allows for rounding in the blend.
    EXPECT_NEAR(static_cast<int>(shown >> 16 & 0xFF), static_cast<int>(c.red), 1) << std::hex << shown;
    EXPECT_NEAR(static_cast<int>(shown >> 8 & 0xFF), static_cast<int>(c.green), 1) << std::hex << shown;
    EXPECT_NEAR(static_cast<int>(shown & 0xFF), static_cast<int>(c.blue), 1) << std::hex << shown;
    // Beside the bitmap, the view's last half pixel: black, over half of it.
    if (c.width > 8) {
      const std::uint32_t beside = surface.Pixel(8, 0);
      EXPECT_NEAR(static_cast<int>(beside >> 24), 128, 1) << std::hex << beside;
      EXPECT_EQ(beside & 0xFFFFFF, 0u) << std::hex << beside;
    }
  }
}

TEST_F(GraphView, FloorsAreKeptInsideTheFieldsRange) {
  Make(48000);
  EXPECT_EQ(View().GetFloor(), -80.0f);
  struct Case {
    float floor, kept;
  };
  // The range is -144 to -1. NaN goes to the upper end, and both infinities go to the lower one.
  const Case cases[] = {{0, -1},           {-0.5f, -1},        {kNaN, -1}, {-500, -144},
                        {kInfinity, -144}, {-kInfinity, -144}, {-60, -60}};
  for (const Case& c : cases) {
    View().SetFloor(c.floor);
    EXPECT_EQ(View().GetFloor(), c.kept) << c.floor;
  }
  // The scale stays finite: a 0 dB bin at floor -1 is the top, a NaN bin
  // counts as below the floor.
  MakeLive(8, 2);
  // Grey's alpha follows the level, so alpha alone shows where a bin lies on the scale.
  View().SetColorMap(NVEQGraphView::kGrey);
  // Kept as -1, so the span to 0 dB is 1 and not a division by zero. The NaN row is the newer one
  // and therefore at the top.
  View().SetFloor(0);
  AddRow(FFTProcessor::kSpectrumMaximum, 0);
  AddRow(FFTProcessor::kSpectrumMaximum, kNaN);
  Paint();
  EXPECT_EQ(At(0, 1).alpha, 255);
  EXPECT_EQ(At(0, 0).alpha, 0);
}

TEST_F(GraphView, AViewWithoutSizeDrawsNoLine) {
  Make(48000);
  View().SetDisplay(NVEQGraphView::kSpectrogram, true);
  View().Start();
  // Rows may arrive before the view has a size. They must not create a bitmap.
  for (int i = 0; i < 3; ++i) AddRow(FFTProcessor::kSpectrumMaximum, 0);
  Paint();
  EXPECT_EQ(View().Spectrogram().Bitmap().Pixels(), nullptr);
  // One side of zero is enough to leave no bitmap, and so is a size above zero that holds no whole
  // pixel.
  for (auto [width, height] : {std::pair{0.0f, 30.0f}, std::pair{30.0f, 0.0f}, std::pair{0.5f, 0.5f}}) {
    View().SetSize(width, height);
    AddRow(FFTProcessor::kSpectrumMaximum, 0);
    Paint();
    EXPECT_EQ(View().Spectrogram().Bitmap().Pixels(), nullptr) << width << "×" << height;
  }
}

}  // namespace
