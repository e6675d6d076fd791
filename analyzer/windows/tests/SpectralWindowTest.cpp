// The spectrum tool's window built headless on the ghost device, with an
// empty text table: every label shows its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/SpectralWindow.h"
#include "analyzer/windows/ToolWindows.h"
#include "analyzer/windows/tests/WindowTesting.h"

namespace {

using windows_testing::kGhost;
using windows_testing::RecordingWindowManager;

// Owns what a window under test points at: the area, the window manager and the ghost device.
// Windows are locals of the test body, so they are destroyed before these members. Preferences are
// process-wide state and are reset before and after each test; otherwise settings stored by one
// test would become the starting values of the next.
class SpectralWindowTest : public ::testing::Test {
 protected:
  SpectralWindowTest() {
    Grandel::Preference::ResetForTesting();
    toolArea_.SetVisible(true);
  }
  ~SpectralWindowTest() override { Grandel::Preference::ResetForTesting(); }

  // Opens a window on the fixture's ghost unless another device is given, with no analysis
  // controller. AttachToDevice runs before the window is handed out, so tests start from a window
  // already attached. Opening twice in a test gives two windows on the same device and the same
  // stored settings.
  std::unique_ptr<SpectralWindow> Open(float width = 1000, float height = 600, Device* device = nullptr) {
    auto window = std::make_unique<SpectralWindow>(
        AnalysisWindowArgs{&toolArea_, device ? device : &ghost_, &manager_, nullptr, width, height});
    window->AttachToDevice();
    return window;
  }

  // Sets the rate the way a control change on the device would, so an open window has to pick it
  // up by itself.
  void SetRate(float rate) { ghost_.GetGlobalValue(DeviceGhost::kSampleRate)->SetFromControl(rate, 0, nullptr); }

  // Returns whether the field took the value. A refusal is an expected result in the tests of the
  // axis limits.
  static bool Type(NumericField& field, float value) { return field.RequestValue(value, 0); }
  // A double click puts the field's reset value in.
  static float Reset(NumericField& field) {
    field.MouseDown({1, 1}, 0, true);
    return field.GetValue();
  }
  // Dragging far enough reaches either end of the field's range.
  static std::pair<float, float> Range(NumericField& field) {
    // The two drags leave the field at its maximum, so the starting value is kept here and
    // requested again at the end.
    const float start = field.GetValue();
    std::pair<float, float> range;
    for (float* end : {&range.first, &range.second}) {
      field.MouseDown({1, 1}, 0, false);
      // Ten million pixels either way overshoots the range, and the field's own limit decides
      // where the value stops.
      field.MouseDragged({end == &range.first ? -1e7f : 1e7f, 0}, 0);
      field.MouseUp(0);
      *end = field.GetValue();
    }
    field.RequestValue(start, 0);
    return range;
  }

  static std::vector<std::string> Texts(const std::vector<const TextView*>& views) {
    std::vector<std::string> texts;
    for (const TextView* view : views) {
      std::string text;
      // Narrowing each UTF-16 unit to a char is enough for the digits and minus signs compared
      // here, but would garble text beyond Latin letters. A view without a layout gives an empty
      // string and still holds its place in the list.
      for (char16_t unit : view->GetLayout() ? view->GetLayout()->GetText() : UString()) text += static_cast<char>(unit);
      texts.push_back(text);
    }
    return texts;
  }

  model_testing::Texts texts_{};
  Grandel::View toolArea_;
  RecordingWindowManager manager_;
  // Created once per test, so every window the test opens shares its parameters and its UID, under
  // which the settings are stored.
  DeviceGhost ghost_{kGhost};
};

TEST_F(SpectralWindowTest, FreshWindowShowsTheDefaultsAt44100AndFollowsTheRate) {
  auto window = Open();
  SpectralWindow::Fields fields = window->PanelFields();
  EXPECT_EQ(window->ViewMode(), kSpectralMax);
  EXPECT_EQ(window->Graph1().ChannelBits(), 4);
  // The second graph already has its channel bits although Max shows a single graph.
  EXPECT_EQ(window->Graph2().ChannelBits(), 2);
  EXPECT_EQ(window->Graph1().DisplayFlags(), NVEQGraphView::kSpectrumCurve);
  EXPECT_EQ(window->ShowSpectrumBox().GetState(), kButtonOn);
  EXPECT_EQ(window->ShowSpectrogramBox().GetState(), kButtonOff);
  EXPECT_FALSE(window->Graph1().IsLinearFrequency());
  EXPECT_EQ(window->HorizontalMode(), AnalysisWindow::kMinMax);
  // In the min/max mode the end fields are on show and the zoom field is hidden.
  EXPECT_TRUE(fields.frequencyMinimum.State().VisibleFlag());
  EXPECT_FALSE(fields.frequencyZoom.State().VisibleFlag());
  // The ghost reports no rate until the capture does: 44100 Hz.
  EXPECT_FLOAT_EQ(fields.frequencyMinimum.GetValue(), 10);
  EXPECT_FLOAT_EQ(fields.frequencyMaximum.GetValue(), 22050);
  EXPECT_FLOAT_EQ(fields.levelMaximum.GetValue(), 0);
  EXPECT_FLOAT_EQ(fields.levelMinimum.GetValue(), -64);
  EXPECT_FLOAT_EQ(fields.floor.GetValue(), -80);
  EXPECT_FLOAT_EQ(fields.opacity.GetValue(), 1);
  EXPECT_FLOAT_EQ(fields.axesBrightness.GetValue(), 1);
  // The pane holds levels 24 above their dB value: -64 becomes -40 and 0 becomes 24.
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.min, -40);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.max, 24);
  EXPECT_EQ(Range(fields.frequencyOffset), std::make_pair(10.0f, 22050.0f));
  EXPECT_EQ(Range(fields.levelOffset), std::make_pair(-144.0f, 0.0f));
  // The middle of 10 to 22050 Hz.
  EXPECT_FLOAT_EQ(Reset(fields.frequencyOffset), 11030);
  EXPECT_FLOAT_EQ(Reset(fields.frequencyMaximum), 22050);

  // The capture reports 48 kHz: the frequency fields widen.
  ASSERT_TRUE(Type(fields.frequencyMinimum, 10));
  // Typing both ends afresh gives the check after the rate change a known range, wherever the
  // resets above left the axis.
  ASSERT_TRUE(Type(fields.frequencyMaximum, 22050));
  // Raises half the rate from 22050 to 24000 Hz while the window is open. The limits and reset
  // values of the fields must move, but the range already chosen must not.
  SetRate(48000);
  EXPECT_EQ(Range(fields.frequencyOffset), std::make_pair(10.0f, 24000.0f));
  // The stored range is applied again: still 10 to 22050 Hz.
  EXPECT_FLOAT_EQ(window->Graph1().Pane().xAxis.max, 22050);
  EXPECT_FLOAT_EQ(Reset(fields.frequencyMaximum), 24000);
  // The middle moves with the top: (10 + 24000) / 2 = 12005.
  EXPECT_FLOAT_EQ(Reset(fields.frequencyOffset), 12005);
}

TEST_F(SpectralWindowTest, SubtractKeepsItsOwnRangeAndFloor) {
  auto window = Open();
  SpectralWindow::Fields fields = window->PanelFields();
  window->SetViewMode(kSpectralSubtract);
  EXPECT_EQ(window->Graph1().ChannelBits(), 8);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.min, -40);
  // Subtract runs from -64 to 64 dB, and 64 + 24 = 88 on the pane.
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.max, 88);
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -24);
  // Differences can go either way, so the offset reaches 144 above 0 as well as below it.
  EXPECT_EQ(Range(fields.levelOffset), std::make_pair(-144.0f, 144.0f));
  // The minimum first: under a maximum reset to 0 it would be refused.
  for (NumericField* field : {&fields.levelMinimum, &fields.levelOffset, &fields.levelMaximum}) {
    EXPECT_FLOAT_EQ(Reset(*field), 0);
  }
  window->SetViewMode(kSpectralSubtract);
  // This floor and the maximum below go into the Subtract set only. The checks after each mode
  // switch rest on these two values.
  ASSERT_TRUE(Type(fields.floor, -30));
  ASSERT_TRUE(Type(fields.levelMaximum, 40));

  window->SetViewMode(kSpectralMax);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.min, -40);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.max, 24);
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -80);
  // Double-clicking the same field gives the reset value of the current mode, -80 here against -24
  // in Subtract.
  EXPECT_FLOAT_EQ(Reset(fields.floor), -80);

  window->SetViewMode(kSpectralSubtract);
  // The trip through Max, including its floor reset, has left the values typed for Subtract alone.
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -30);
  EXPECT_FLOAT_EQ(fields.levelMaximum.GetValue(), 40);
}

TEST_F(SpectralWindowTest, AxisLimitsKeepTheirGap) {
  auto window = Open();
  SpectralWindow::Fields fields = window->PanelFields();
  ASSERT_TRUE(Type(fields.frequencyMaximum, 1000));
  // Only 0.0005 Hz below the maximum of 1000, too close and refused, while 999.99 leaves 0.01 Hz
  // and is accepted. The check that follows shows a refusal leaves the axis where it was.
  EXPECT_FALSE(Type(fields.frequencyMinimum, 999.9995f));
  EXPECT_FLOAT_EQ(window->Graph1().Pane().xAxis.min, 10);
  EXPECT_TRUE(Type(fields.frequencyMinimum, 999.99f));
  // An accepted limit reaches the second graph too, though it is hidden in this mode, as well as
  // the stored axes.
  EXPECT_FLOAT_EQ(window->Graph2().Pane().xAxis.min, 999.99f);
  EXPECT_FLOAT_EQ(window->StoredAxes().frequencyMinimum, 999.99f);
  // Now equal to the minimum. The gap is kept from both sides, whichever end is being edited.
  EXPECT_FALSE(Type(fields.frequencyMaximum, 999.99f));
  EXPECT_FALSE(Type(fields.levelMaximum, fields.levelMinimum.GetValue()));
  EXPECT_FALSE(Type(fields.levelMinimum, fields.levelMaximum.GetValue()));
  // NaN has to be refused explicitly or by the form of the comparison, since every ordered
  // comparison with it is false.
  EXPECT_FALSE(Type(fields.frequencyMinimum, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FLOAT_EQ(window->StoredAxes().levels.maximum, 0);
}

TEST_F(SpectralWindowTest, FrequencyFieldsDragByTheAxis) {
  auto window = Open();
  SpectralWindow::Fields fields = window->PanelFields();
  // Ten pixels from 100 Hz: the log axis steps 1% of the value, 1 Hz a pixel, to 110. The linear
  // axis steps 1% of the span, (22050 - 100) / 100 = 219.5 Hz, to 2295.
  for (const auto& [linear, expected] : {std::pair{false, 110.0f}, std::pair{true, 2295.0f}}) {
    window->SetFrequencyScale(linear ? 1 : 0);
    // Typed on each pass, because the drag of the pass before has moved the minimum.
    ASSERT_TRUE(Type(fields.frequencyMinimum, 100));
    fields.frequencyMinimum.MouseDown({1, 1}, 0, false);
    fields.frequencyMinimum.MouseDragged({10, 0}, 0);
    fields.frequencyMinimum.MouseUp(0);
    EXPECT_NEAR(fields.frequencyMinimum.GetValue(), expected, 0.01) << linear;
    EXPECT_NEAR(window->Graph1().Pane().xAxis.min, expected, 0.01);
  }
}

TEST_F(SpectralWindowTest, LabelsFitTheGraphs) {
  struct Case {
    Size window;
    std::int32_t mode;
    bool linear;
    std::vector<std::string> levels;
    std::vector<std::string> frequencies;
  };
  // Sizes are of the window; the graph area is 273 pixels narrower and 80 lower. A width of 500
  // leaves 227, a budget of 227 / 40 = 5 labels, which thins the decades to 100 and 10000. A width
  // of 773 leaves 500, a budget of 12 and steps of 2500 Hz. A width of 1000 leaves 727 and room
  // for every decade. Stacked graphs share one row of frequency labels.
  const Case cases[] = {
      // 400 pixels high: 20 labels fit, 6 dB apart.
      {{500, 480}, kSpectralMax, false,
       {"-60", "-54", "-48", "-42", "-36", "-30", "-24", "-18", "-12", "-6", "0"}, {"100", "10000"}},
      // 108 pixels high in each of two stacked graphs: 24 dB apart, beside both.
      {{500, 307}, kSpectralStacked, false, {"-48", "-24", "0", "-48", "-24", "0"}, {"100", "10000"}},
      // 500 pixels wide: 2500 Hz apart.
      {{773, 480}, kSpectralShared, true,
       {"-60", "-54", "-48", "-42", "-36", "-30", "-24", "-18", "-12", "-6", "0"},
       {"2500", "5000", "7500", "10000", "12500", "15000", "17500", "20000"}},
      {{1000, 480}, kSpectralShared, false,
       {"-60", "-54", "-48", "-42", "-36", "-30", "-24", "-18", "-12", "-6", "0"}, {"10", "100", "1000", "10000"}},
  };
  // One window laid out anew for each case: a window is costly to build.
  auto window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Size, mode and scale are all set on every pass, so no case inherits anything from the one
    // before.
    window->Layout(c.window.width, c.window.height);
    window->SetViewMode(c.mode);
    window->SetFrequencyScale(c.linear ? 1 : 0);
    // False asks for the level labels, true for the frequency labels.
    EXPECT_EQ(Texts(window->ShownLabelViews(false)), c.levels);
    EXPECT_EQ(Texts(window->ShownLabelViews(true)), c.frequencies);
  }
  // Log labels: 0 Hz sits far left of a 10 Hz axis and is hidden; a budget of 5 leaves out 10 and 1000.
  window->Layout(500, 307);
  // The scale is still logarithmic from the last case above, which this check relies on.
  // FrequencyLabels also lists labels that are not shown, which is why 0 turns up here but not
  // among the shown texts.
  window->SetViewMode(kSpectralMax);
  std::vector<double> values;
  for (const auto& label : window->FrequencyLabels()) values.push_back(label.tick.value);
  EXPECT_EQ(values, (std::vector<double>{0, 100, 10000}));
}

TEST_F(SpectralWindowTest, SideBySideLabelsBothGraphs) {
  auto window = Open(1000, 600);
  window->SetViewMode(kSpectralSideBySide);
  EXPECT_TRUE(window->Graph2().State().VisibleFlag());
  std::size_t underSecond = 0;
  // The comparison adds 1 for a label that belongs to the second graph and 0 otherwise, so the
  // next line asks for an even split between the graphs.
  for (const auto& label : window->FrequencyLabels()) underSecond += label.graph == &window->Graph2();
  EXPECT_EQ(underSecond * 2, window->FrequencyLabels().size());
  window->SetViewMode(kSpectralMax);
  EXPECT_FALSE(window->Graph2().State().VisibleFlag());
}

TEST_F(SpectralWindowTest, SmallWindowGrowsToItsMinimum) {
  // Both sides are under the minimum of 500 by 307, so the window enlarges itself and also asks
  // the manager for that size.
  auto window = Open(300, 200);
  EXPECT_EQ(window->GetSize(), (Size{500, 307}));
  ASSERT_FALSE(manager_.sizes.empty());
  EXPECT_EQ(manager_.sizes.back(), (Size{500, 307}));
  // At the minimum size the graph is a square of 227: 500 - 80 - 193 across and 307 - 40 - 40
  // down.
  EXPECT_EQ(window->Graph1().GetFrame(), (Rect{80, 40, 227, 227}));
}

TEST_F(SpectralWindowTest, CheckBoxLabelsPressTheirBoxes) {
  auto window = Open();
  TextView& label = window->ShowSpectrogramLabel();
  // The label passes the press on to its box. It takes a press and a release to toggle, and the
  // display flags of both graphs follow the new state.
  label.MouseDown({3, 4}, 0, false);
  label.MouseUp(0);
  EXPECT_EQ(window->ShowSpectrogramBox().GetState(), kButtonOn);
  EXPECT_TRUE(window->Graph1().DisplayFlags() & NVEQGraphView::kSpectrogram);
  EXPECT_TRUE(window->Graph2().DisplayFlags() & NVEQGraphView::kSpectrogram);
  label.MouseDown({3, 4}, 0, false);
  label.MouseUp(0);
  EXPECT_EQ(window->ShowSpectrogramBox().GetState(), kButtonOff);
  EXPECT_FALSE(window->Graph1().DisplayFlags() & NVEQGraphView::kSpectrogram);
  window->ShowSpectrumLabel().MouseDown({0, 0}, 0, false);
  window->ShowSpectrumLabel().MouseUp(0);
  // The curve was on from the start, so one click turns it off. With the spectrogram already off
  // again, no flag remains.
  EXPECT_EQ(window->Graph1().DisplayFlags(), 0);
}

TEST_F(SpectralWindowTest, SettingsSurviveTheWindow) {
  {
    // The inner block destroys this window before the next one opens, so what the second window
    // shows can only have come through the stored settings.
    auto window = Open();
    SpectralWindow::Fields fields = window->PanelFields();
    window->SetViewMode(kSpectralShared);
    window->SetColorMode(0);
    window->SetFrequencyScale(1);
    ASSERT_TRUE(Type(fields.frequencyMaximum, 5000));
    ASSERT_TRUE(Type(fields.floor, -60));
    window->ShowSpectrogramLabel().MouseDown({0, 0}, 0, false);
    window->ShowSpectrogramLabel().MouseUp(0);
  }
  auto window = Open();
  EXPECT_EQ(window->ViewMode(), kSpectralShared);
  EXPECT_EQ(window->Graph1().ChannelBits(), 16);
  EXPECT_EQ(window->ColorMode(), 0);
  // Color mode 0 reaches the graph as the grey palette; the stored number itself is checked on the
  // line above.
  EXPECT_EQ(window->Graph1().GetColorMode(), NVEQGraphView::kGrey);
  EXPECT_TRUE(window->Graph1().IsLinearFrequency());
  EXPECT_FLOAT_EQ(window->Graph1().Pane().xAxis.max, 5000);
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -60);
  EXPECT_EQ(window->ShowSpectrogramBox().GetState(), kButtonOn);
  EXPECT_EQ(window->Graph1().DisplayFlags(), NVEQGraphView::kSpectrumCurve | NVEQGraphView::kSpectrogram);
}

TEST_F(SpectralWindowTest, HandEditedSettingsAreChecked) {
  {
    // Written under the ghost's UID before a window exists, so the window meets these values on
    // its first load.
    Grandel::Preference group(ghost_.GetUID());
    using namespace PreferenceKeyTable;
    // A floor of 0 lies just above the range of -144 to -1 and is pulled to -1. NaN has no nearest
    // value, so the Subtract floor goes to its reset of -24 instead.
    group.SetFloat(kSpectralWindowFloor, 0);
    group.SetFloat(kSpectralWindowFloorSub, std::numeric_limits<float>::quiet_NaN());
    // The minimum is above the maximum, so the pair is dropped as a whole for 10 to 22050 Hz. The
    // equal Subtract levels below have no gap between them and likewise give way to -64 to 64 dB.
    group.SetFloat(kSpectralXMinRect, 30000);
    group.SetFloat(kSpectralXMaxRect, 10);
    group.SetFloat(kSpectralYMinSub, 5);
    group.SetFloat(kSpectralYMaxSub, 5);
    group.SetInt(kSpectralViewMode, 9);
  }
  auto window = Open();
  // The unknown mode is kept and reported as stored. It has no placement of its own, yet the
  // window falls back to channel bit 1 and a single graph.
  EXPECT_EQ(window->ViewMode(), 9);
  EXPECT_EQ(window->Graph1().ChannelBits(), 1);
  // The left input's graph is the one seen.
  EXPECT_TRUE(window->Graph1().State().VisibleFlag());
  EXPECT_FALSE(window->Graph2().State().VisibleFlag());
  EXPECT_FLOAT_EQ(window->StoredAxes().levels.floor, -1);
  EXPECT_FLOAT_EQ(window->StoredAxes().subtractLevels.floor, -24);
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -1);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().xAxis.min, 10);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().xAxis.max, 22050);
  window->SetViewMode(kSpectralSubtract);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.min, -40);
  EXPECT_FLOAT_EQ(window->Graph1().Pane().yAxis.max, 88);
  EXPECT_FLOAT_EQ(window->Graph1().GetFloor(), -24);
}

TEST_F(SpectralWindowTest, BuiltInAsTheSpectrumTool) {
  const ToolWindowFactories factories = BuiltInToolWindows();
  ASSERT_TRUE(factories[kSpectrumTool]);
  // Device, manager and controller are all null here. Attaching below has no expectation after it:
  // getting through the call without a device is the check.
  auto tool = factories[kSpectrumTool](AnalysisWindowArgs{&toolArea_, nullptr, nullptr, nullptr, 600, 400});
  ASSERT_NE(dynamic_cast<SpectralWindow*>(tool.get()), nullptr);
  tool->AttachToDevice();
}

}  // namespace

namespace {

// Registers the graphs and hands out an engine whose spectra the test writes.
class GraphsAndEngine final : public NVEQAnalysisControllerClient {
 public:
  void SetGraphView1(GraphViewLink*) override {}
  void SetGraphView2(GraphViewLink*) override {}
  // The spectrum window registers its two graphs through slots 3 and 4, kept here as 0 and 1. It
  // registers null when it goes away, which the end of the test looks for.
  void SetGraphView3(GraphViewLink* view) override { graphs[0] = view; }
  void SetGraphView4(GraphViewLink* view) override { graphs[1] = view; }
  void SetScopeView(ScopeViewLink*) override {}
  void SetXYScopeView(ScopeViewLink*) override {}
  void SetPhaseView(PhaseViewLink*) override {}
  void SetBlockClient(AnalysisBlockClient*) override {}
  void SetRunning(bool run) override { running = run; }
  FFTProcessor* GetFFTProcessor() override { return engine.get(); }

  // Owned by this controller; GetFFTProcessor lends out the bare pointer, so the engine must
  // outlive any use a window makes of it.
  std::unique_ptr<FFTProcessor> engine = std::make_unique<FFTProcessor>();
  GraphViewLink* graphs[2] = {};
  bool running = false;
};

TEST_F(SpectralWindowTest, TheSpectrogramLabelShowsRowsInBothGraphs) {
  // Declared outside the inner block so that it outlives the window, which still calls it while
  // being destroyed.
  GraphsAndEngine controller;
  {
    // Built directly because Open passes no controller.
    SpectralWindow window(AnalysisWindowArgs{&toolArea_, &ghost_, &manager_, &controller, 1000, 600});
    window.AttachToDevice();
    EXPECT_EQ(controller.graphs[0], &window.Graph1());
    EXPECT_EQ(controller.graphs[1], &window.Graph2());
    EXPECT_TRUE(controller.running);
    window.SetViewMode(kSpectralSideBySide);
    window.ShowSpectrogramLabel().MouseDown({0, 0}, 0, false);
    window.ShowSpectrogramLabel().MouseUp(0);
    // Both channels are filled, since side by side the first graph shows the left spectrum and the
    // second the right. A graph reading an unfilled spectrum would miss the red expected below.
    std::fill_n(controller.engine->SpectrumData(FFTProcessor::kSpectrumLeft), FFTProcessor::kBins, -6.0f);
    std::fill_n(controller.engine->SpectrumData(FFTProcessor::kSpectrumRight), FFTProcessor::kBins, -6.0f);
    // The test adds the row by hand, with no capture needed to drive the analysis.
    for (GraphViewLink* graph : controller.graphs) graph->AddSpectrogramRow(controller.engine.get());
    for (NVEQGraphView* graph : {&window.Graph1(), &window.Graph2()}) {
      // A new surface for each graph, so the pixels of the first cannot pass for those of the
      // second. At 400 by 600 it is larger than a graph of 358 by 520.
      Grandel::testing::TestSurface surface(400, 600);
      Grandel::DrawingContext context;
      context.SetGraphics(surface.graphics());
      graph->Draw(context);
      std::uint8_t pixel[4];
      // The four bytes are in the order blue, green, red, alpha, hence index 2 for red and 3 for
      // alpha.
      std::memcpy(pixel, graph->Spectrogram().PixelShownAt(10, 0), 4);
      EXPECT_GT(pixel[2], 200) << "red of -6 dB over a floor of -80 dB";
      EXPECT_EQ(pixel[3], 255);
      // And drawn: the top row is red where the view is.
      EXPECT_GT(surface.Pixel(10, 0) >> 16 & 0xFF, 200u) << std::hex << surface.Pixel(10, 0);
    }
  }
  // The window is destroyed by now and must have cleared both links, or the controller would be
  // left holding pointers to dead graphs.
  EXPECT_EQ(controller.graphs[0], nullptr);
  EXPECT_EQ(controller.graphs[1], nullptr);
}

}  // namespace
