// The scope view: capture lengths, hold-off and force, single sweep with its
// tail fill, the routing of each view mode, pane layout, colours and level
// lines as drawn, and the axes both panes share.

#include "analyzer/windows/ScopeView.h"

#include <gtest/gtest.h>

#include <string>

#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/tests/RenderedPane.h"
#include "analyzer/windows/tests/ScopeFeed.h"
#include "testing/FloatSpecials.h"

namespace {

using scope_testing::Constant;
using scope_testing::kBlock;
using scope_testing::LampRecorder;
using scope_testing::ReadoutRecorder;
using scope_testing::RenderedPane;
using scope_testing::Sawtooth;
using scope_testing::ScopeFeed;
using scope_testing::Sine;

// The trace holds times -44100 to 44100, 88201 points in all, so this index is time zero, where
// the trigger stands.
constexpr std::int32_t kTriggerIndex = 44100;
using tessaro_testing::kNaN;

// A sized view in `mode` with its triggered copies taken as they come.
std::unique_ptr<ScopeView> SizedScopeView(std::int32_t mode, float width = 600, float height = 300) {
  // Stabilisation is switched off so that a new capture is taken over as it is; the tests compare
  // exact samples and lamp states, which depend on each block alone.
  auto view = std::make_unique<ScopeView>();
  view->SetSize(width, height);
  view->SetViewMode(mode);
  view->SetStabilisation(kStabiliseNone);
  return view;
}

void TriggerOn(ScopeView& view, std::int32_t method, float level) {
  // Only the method and the level are set; the other trigger settings keep the view's defaults.
  view.GetTriggerSettings().method = method;
  view.SetTriggerLevel(level);
}

TEST(ScopeViewCapture, TheCopiedWindowEndsAtTheTimeMaximumWithinTheTrace) {
  struct Case {
    const char* what;
    float timeMax;
    std::int32_t length;
  };
  // The length is 44100 points before the trigger, the trigger itself, and the time maximum
  // rounded up: 3000 gives 44100 + 1 + 3000 = 47101, and 0.5 counts as 1 and gives 44102. The
  // result is held between 1 and 88201, and NaN gives 1.
  const Case cases[] = {
      {"the default axis", 3000, 47101},       {"the trigger point", 0, 44101},
      {"a fraction of a sample", 0.5f, 44102}, {"0.91875 s at 48 kHz, the end of the trace", 0.91875f * 48000, 88201},
      {"beyond the trace", 50000, 88201},      {"-0.0625 s at 48 kHz", -0.0625f * 48000, 41101},
      {"the first sample", -44100, 1},         {"left of the trace", -44101, 1},
      {"far left of the trace", -1e9f, 1},     {"not a number", kNaN, 1},
  };
  for (const Case& c : cases) {
    auto view = SizedScopeView(ScopeView::kViewSplitScreen);
    view->SetTimeMax(c.timeMax);
    EXPECT_EQ(view->Capture().Triggered().length, c.length) << c.what;
    // Free running through a compaction of the rings: the tail fill never
    // writes past the trace.
    ScopeFeed feed(Sine(1000, 0.5), Sine(1000, 0.5, 48000, -90));
    // 45 blocks are 144000 samples, well over one whole trace, so the tail has time to reach the
    // end and would overrun it if it were not stopped.
    for (int block = 0; block < 45; ++block) {
      feed.Block(*view, kBlock);
      ASSERT_LE(view->Capture().Tail().startIndex, ScopeCapture::kTracePoints) << c.what << " block " << block;
    }
  }
}

TEST(ScopeViewTrigger, HoldOffHoldsTheLampUntilItEndsOrAForce) {
  // The hold-off runs on the clock and not on the samples fed, so the test moves time by hand. It
  // is set up before the view, so the view works with it from the start.
  model_testing::OnTestClock clock;
  auto view = SizedScopeView(ScopeView::kViewLeft);
  TriggerOn(*view, ScopeTriggerSettings::kMethodNormal, 0.25f);
  view->SetTriggerHoldoff(2.0);
  LampRecorder lamp;
  view->SetTriggerIndicator(&lamp);
  ScopeFeed feed(Sine(1000, 0.5), Constant(0));
  // 48000 samples do not yet cover a trigger search in front of a 47101-sample window.
  feed.Blocks(*view, 15, kBlock);
  EXPECT_EQ(lamp.states, std::vector<std::int32_t>(15, kTriggerWaiting));
  // The sixteenth block brings the total to 51200 samples, enough for the 47101-sample window and
  // the search before it.
  feed.Block(*view, kBlock);
  ASSERT_EQ(lamp.Last(), kTriggerTriggered);
  const float* trace = view->TraceData(ScopeView::kTraceA)->y.get();
  // Time zero is the first sample at or above the level, so the sample before it must still be
  // below.
  EXPECT_GE(trace[kTriggerIndex], 0.25f) << "the rising crossing stands at time zero";
  EXPECT_LT(trace[kTriggerIndex - 1], 0.25f);

  struct Step {
    const char* what;
    int advanceMilliseconds;
    bool force;
    std::int32_t lamp;
  };
  // The rows run in order on one view and one clock, so each depends on those before it. The
  // forced copy comes 1000 ms after the first trigger. Had it not restarted the hold-off, 1999 ms
  // later the view would already trigger again; instead that happens at 2000 ms after the force.
  const Step steps[] = {
      {"right after a trigger", 0, false, kTriggerHolding},
      {"a second later", 1000, false, kTriggerHolding},
      {"forced within the hold-off", 0, true, kTriggerTriggered},
      {"the forced copy starts the hold-off again", 0, false, kTriggerHolding},
      {"just before its end", 1999, false, kTriggerHolding},
      {"at its end", 1, false, kTriggerTriggered},
      {"and once more after that", 0, false, kTriggerHolding},
  };
  for (const Step& step : steps) {
    clock.AdvanceMilliseconds(step.advanceMilliseconds);
    // Set anew for each step, so a force applies to one block only and is withdrawn before the
    // next.
    view->SetForceTrigger(step.force);
    feed.Block(*view, kBlock);
    EXPECT_EQ(lamp.Last(), step.lamp) << step.what;
  }
}

// Samples of a sawtooth step by 1/1000 except where it falls back: the whole
// trace, triggered window and tail, holds consecutive samples.
void ExpectConsecutiveSawtooth(const float* trace, std::int32_t count) {
  for (std::int32_t i = 0; i + 1 < count; ++i) {
    // A sample left out or repeated shows up as a step of about 0.002 or 0. Both miss 0.001 by ten
    // times the tolerance, while rounding stays far within it.
    const float step = trace[i + 1] - trace[i];
    const bool rises = std::abs(step - 0.001f) < 1e-4f;
    // The period's last sample is 0.499 and the next -0.5, a step of -0.999.
    const bool fallsBack = std::abs(step + 0.999f) < 1e-4f;
    ASSERT_TRUE(rises || fallsBack) << "at " << i << ": " << trace[i] << " then " << trace[i + 1];
  }
}

TEST(ScopeViewTrigger, ASingleSweepCapturesOnceThenFillsTheTailUntilReArmed) {
  auto view = SizedScopeView(ScopeView::kViewLeft);
  TriggerOn(*view, ScopeTriggerSettings::kMethodSingleSweep, 0.0f);
  LampRecorder lamp;
  view->SetTriggerIndicator(&lamp);
  ScopeFeed feed(Sawtooth(1000), Constant(0));
  // A single sweep that was never armed searches for nothing, whatever the signal does.
  feed.Blocks(*view, 3, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerHolding) << "not armed";
  view->SetSingleSweepArmed(true);
  while (lamp.Last() != kTriggerTriggered) {
    // Bounds the loop: should no trigger come, the test fails after 200000 samples and does not
    // run forever.
    ASSERT_LT(feed.Fed(), 200000);
    feed.Block(*view, kBlock);
  }
  // The capture uses up the arming; without that the next block could replace the sweep.
  EXPECT_FALSE(view->SingleSweepArmed());
  const std::int32_t length = view->Capture().Triggered().length;
  // The tail begins right behind the copied window, so the two meet without a gap.
  EXPECT_EQ(view->Capture().Tail().startIndex, length);
  const float* trace = view->TraceData(ScopeView::kTraceA)->y.get();
  // The sawtooth is exactly 0 at the middle of its period, 500 / 1000 - 0.5, so a level of 0 is
  // met without any rounding.
  EXPECT_EQ(trace[kTriggerIndex], 0.0f);

  int tailBlocks = 0;
  while (view->Capture().Tail().startIndex < ScopeCapture::kTracePoints) {
    feed.Block(*view, kBlock);
    ++tailBlocks;
    // While the tail fills, the lamp shows that the view is not searching, so the blocks only
    // extend the trace.
    ASSERT_EQ(lamp.Last(), kTriggerHolding);
  }
  // 41100 samples behind a 47101-sample window, 3200 a block.
  EXPECT_EQ(tailBlocks, 13);
  EXPECT_EQ(trace[kTriggerIndex], 0.0f) << "the sweep itself stays";
  // Covers the seam between window and tail, and the seams between the tail's blocks.
  ExpectConsecutiveSawtooth(trace, ScopeCapture::kTracePoints);
  // Further blocks must not move the tail past the end of a full trace.
  feed.Blocks(*view, 2, kBlock);
  EXPECT_EQ(view->Capture().Tail().startIndex, ScopeCapture::kTracePoints);

  // The rings already hold enough history, so the first block after re-arming triggers. The new
  // window puts the tail back to its start.
  view->SetSingleSweepArmed(true);
  feed.Block(*view, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerTriggered);
  EXPECT_EQ(view->Capture().Tail().startIndex, length);
}

TEST(ScopeViewTrigger, PausingStopsTheSearchButNotTheTail) {
  auto view = SizedScopeView(ScopeView::kViewLeft);
  TriggerOn(*view, ScopeTriggerSettings::kMethodNormal, 0.0f);
  LampRecorder lamp;
  view->SetTriggerIndicator(&lamp);
  ScopeFeed feed(Sawtooth(1000), Constant(0));
  // Sixteen blocks, 51200 samples, are the first total that allows a trigger with the default
  // window.
  feed.Blocks(*view, 16, kBlock);
  ASSERT_EQ(lamp.Last(), kTriggerTriggered);
  view->SetPaused(true);
  // Tells one capture from another: the position in the rings changes whenever a new window is
  // taken.
  const std::int32_t window = view->Capture().Triggered().windowRingPosition;
  // 20 blocks are 64000 samples, more than the 41100 the tail needs, so it must be complete
  // although the view is paused.
  feed.Blocks(*view, 20, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerWaiting);
  EXPECT_EQ(view->Capture().Triggered().windowRingPosition, window) << "no new window";
  EXPECT_EQ(view->Capture().Tail().startIndex, ScopeCapture::kTracePoints);
  ExpectConsecutiveSawtooth(view->TraceData(ScopeView::kTraceA)->y.get(), ScopeCapture::kTracePoints);
  view->SetPaused(false);
  // One block is enough after the pause, because the rings went on filling.
  feed.Block(*view, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerTriggered);
}

TEST(ScopeViewModes, EachModeShowsAndFillsItsTraces) {
  struct Case {
    std::int32_t mode;
    bool lowerShown;
    // Trace A, B, C: shown, and the value copied there (left 0.5, right -0.25).
    bool shown[3];
    float value[3];
  };
  // Add is the plain sum, 0.5 + -0.25 = 0.25, not an average. Subtract is right minus left, -0.25
  // - 0.5 = -0.75. An unknown mode such as 9 behaves like Left.
  const Case cases[] = {
      {ScopeView::kViewLeft, false, {true, false, false}, {0.5f, 0, 0}},
      {ScopeView::kViewRight, false, {false, true, false}, {0, -0.25f, 0}},
      {ScopeView::kViewSplitScreen, true, {true, false, true}, {0.5f, 0, -0.25f}},
      {ScopeView::kViewShared, false, {true, true, false}, {0.5f, -0.25f, 0}},
      {ScopeView::kViewAdd, false, {true, false, false}, {0.25f, 0, 0}},
      {ScopeView::kViewSubtract, false, {true, false, false}, {-0.75f, 0, 0}},
      {9, false, {true, false, false}, {0.5f, 0, 0}},
  };
  for (const Case& c : cases) {
    auto view = SizedScopeView(c.mode);
    ScopeFeed feed(Constant(0.5f), Constant(-0.25f));
    // 48000 samples cover the whole 47101-sample window, so time zero holds real input and a 0
    // there means the trace was not written.
    feed.Blocks(*view, 15, kBlock);
    EXPECT_EQ(view->LowerPane()->State().VisibleFlag(), c.lowerShown) << c.mode;
    for (std::int32_t trace = ScopeView::kTraceA; trace <= ScopeView::kTraceC; ++trace) {
      GraphData* data = view->TraceData(static_cast<ScopeView::Trace>(trace));
      // Trace C is the only one on the lower pane; A and B share the upper.
      GraphPane* pane = trace == ScopeView::kTraceC ? view->LowerPane() : view->UpperPane();
      // Starts as false, so a trace that its pane does not list counts as not shown.
      bool visible = false;
      for (const PlotEntry& entry : pane->plots) {
        if (entry.data.get() == data) visible = entry.visible;
      }
      EXPECT_EQ(visible, c.shown[trace]) << "mode " << c.mode << " trace " << trace;
      EXPECT_EQ(data->y[kTriggerIndex], c.value[trace]) << "mode " << c.mode << " trace " << trace;
    }
  }
}

TEST(ScopeViewLayout, SplitScreenHalvesTheHeightAndAnOddRowStaysEmpty) {
  struct Case {
    std::int32_t mode;
    float width, height;
    Rect upper;
    Rect lower;
  };
  // The size is first cut to whole pixels, then each pane gets half of it, rounded down. With 301
  // rows both are 150 high and the lower starts at 151, so row 150 belongs to neither. A single
  // pane takes the full height.
  const Case cases[] = {
      {ScopeView::kViewSplitScreen, 600, 300, {0, 0, 600, 150}, {0, 150, 600, 150}},
      {ScopeView::kViewSplitScreen, 600, 301, {0, 0, 600, 150}, {0, 151, 600, 150}},
      {ScopeView::kViewSplitScreen, 600.9f, 301.9f, {0, 0, 600, 150}, {0, 151, 600, 150}},
      {ScopeView::kViewShared, 600, 301, {0, 0, 600, 301}, {}},
  };
  for (const Case& c : cases) {
    auto view = SizedScopeView(c.mode, c.width, c.height);
    EXPECT_EQ(view->GetSize().height, std::floor(c.height));
    EXPECT_EQ(view->UpperPane()->GetFrame(), c.upper) << c.height;
    if (c.mode == ScopeView::kViewSplitScreen) {
      EXPECT_EQ(view->LowerPane()->GetFrame(), c.lower) << c.height;
    }
    // The bitmap has to follow the pane's new height, since the pane draws into it.
    EXPECT_EQ(view->UpperPane()->bitmap->Height(), static_cast<std::uint32_t>(c.upper.height));
  }
}

// Bitmaps made while GDI+ runs can be drawn.
class ScopeViewColours : public ::testing::Test {
 private:
  // A fixture member outlives the test body, so each view and rendered pane made there is gone
  // before GDI+ shuts down.
  Grandel::UsesGdiPlus gdiplus_;
};

TEST_F(ScopeViewColours, SharedDrawsLeftGreenAndRightRedAndLeftTurnsWhiteAgain) {
  auto view = SizedScopeView(ScopeView::kViewShared);
  ScopeFeed feed(Constant(0.61f), Constant(-0.61f));
  feed.Blocks(*view, 15, kBlock);
  // On a 300-row pane over -1..1 the levels lie on rows 58 and 241, clear of
  // the grid; column 150 (time -1500) is clear of it too.
  {
    RenderedPane shared(*view->UpperPane());
    // Three rows either side of the expected level leave room for a line spread over two rows, and
    // are too few to reach the other trace.
    EXPECT_EQ(shared.ColoursIn(150, 55, 61), "G");
    EXPECT_EQ(shared.ColoursIn(150, 238, 244), "R");
  }
  view->SetViewMode(ScopeView::kViewLeft);
  // Feeds the view once more in the new mode before the pane is read.
  feed.Block(*view, kBlock);
  RenderedPane left(*view->UpperPane());
  EXPECT_EQ(left.ColoursIn(150, 55, 61), "W");
  // The right trace must be gone from the picture, not merely recoloured.
  EXPECT_EQ(left.ColoursIn(150, 238, 244), "");
}

// The style data a pane holds for a plot: made anew whenever it is plotted.
const GraphPlotStyleData* PlottedData(const GraphPane& pane, const GraphData* data) {
  for (const PlotEntry& entry : pane.plots) {
    // The address serves as an identity: as long as it stays the same, the trace has not been
    // plotted again. Null means the pane does not list this data.
    if (entry.data.get() == data) return entry.styleData.get();
  }
  return nullptr;
}

TEST_F(ScopeViewColours, OnlyATraceThatPlotsDifferentlyIsPlottedAndPaintedAgain) {
  struct Case {
    const char* what;
    scope_testing::Signal signal;
    bool moves;
  };
  const Case cases[] = {
      {"silence", Constant(0.0f), false},
      {"1 kHz: the same crossing every block", Sine(1000, 0.5), false},
      {"997 Hz: the picture slides", Sine(997, 0.5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = SizedScopeView(ScopeView::kViewLeft);
    TriggerOn(*view, ScopeTriggerSettings::kMethodNormal, 0.0f);
    ScopeFeed feed(c.signal, Constant(0.0f));
    // 96000 samples exceed the trace's 88201, so start-up zeros no longer change the picture.
    feed.Blocks(*view, 30, kBlock);
    GraphPane& pane = *view->UpperPane();
    // Rendered before the next block as the reference; the picture after it is compared with this
    // one pixel by pixel.
    const RenderedPane before(pane);
    const GraphPlotStyleData* plotted = PlottedData(pane, view->TraceData(ScopeView::kTraceA));
    feed.Block(*view, kBlock);
    EXPECT_EQ(PlottedData(pane, view->TraceData(ScopeView::kTraceA)) != plotted, c.moves);
    // A trace left as it was shows what plotting the new capture afresh draws.
    pane.SetPlotStyle(view->TraceData(ScopeView::kTraceA), new FastLineFunctionPlotStyle({1, 1, 1, 1}, 1), true);
    EXPECT_EQ(RenderedPane(pane).Pixels() != before.Pixels(), c.moves);
  }
}

TEST_F(ScopeViewColours, MagnitudeShowsALevelLineOnEitherSideOfZeroOnEachPane) {
  for (bool magnitude : {false, true}) {
    auto view = SizedScopeView(ScopeView::kViewSplitScreen, 600, 400);
    view->SetTriggerLevel(0.5f);
    view->SetTriggerOnMagnitude(magnitude);
    // Silence keeps the trace on row 100, away from both rows where a level line may appear.
    ScopeFeed feed(Constant(0), Constant(0));
    feed.Block(*view, kBlock);
    // Each pane 200 rows over -1..1: +0.5 at row 50, -0.5 at row 150.
    for (GraphPane* pane : {view->UpperPane(), view->LowerPane()}) {
      RenderedPane rendered(*pane);
      EXPECT_EQ(rendered.ColoursIn(100, 47, 53), "B") << magnitude;
      // Without magnitude there is one line at the level itself; with it a second one mirrors the
      // level below zero.
      EXPECT_EQ(rendered.ColoursIn(100, 147, 153), magnitude ? "B" : "") << magnitude;
    }
  }
}

TEST(ScopeViewAxes, BothPanesShareOneTimeAndOneLevelAxis) {
  auto view = SizedScopeView(ScopeView::kViewSplitScreen);
  const SampleScaleView::SampleScale scale = view->FirstPaneSampleScale();
  EXPECT_EQ(scale.minimum, -3000);
  EXPECT_EQ(scale.maximum, 3000);
  EXPECT_EQ(scale.paneWidth, 600);
  // The fields' drag rules step by the upper pane's 10 samples per pixel.
  MouseTrackWarperSample sample(view.get(), 1.0f);
  MouseTrackWarperTime time(view.get());
  Point movement{10, 0};
  // 10 pixels of movement at 10 samples each are 100 samples.
  EXPECT_EQ(sample.WarpMouseTrack(nullptr, 0, movement, -44100, 44100), 100);
  // The same 100 samples as a share of the trace's 88201 points.
  EXPECT_FLOAT_EQ(time.WarpMouseTrack(nullptr, 0, movement, -1, 1), 100.0f / 88201);

  // Zoom 1 is one sample per pixel: 600 pixels show -300..300.
  view->SetHorizontalZoom(1.0f);
  EXPECT_EQ(view->GetTimeMin(), -300);
  EXPECT_EQ(view->GetTimeMax(), 300);
  EXPECT_EQ(view->GetHorizontalZoom(), 1.0f);
  // The offset is the centre of the axis and leaves the zoom alone, so 700..1300 is still 600
  // samples wide.
  view->SetHorizontalOffset(1000);
  EXPECT_EQ(view->GetTimeMin(), 700);
  EXPECT_EQ(view->GetTimeMax(), 1300);
  EXPECT_EQ(view->GetHorizontalOffset(), 1000);
  // Moving the time axis also changes how much is copied: the window again ends at the time
  // maximum.
  EXPECT_EQ(view->Capture().Triggered().length, 44100 + 1300 + 1);
  view->SetVerticalZoom(4);
  view->SetVerticalOffset(0.5f);
  for (bool upper : {true, false}) {
    // Zoom 4 cuts the level span from 2 to 0.5, and the offset centres it on 0.5.
    EXPECT_EQ(view->GetLevelMin(upper), 0.25f);
    EXPECT_EQ(view->GetLevelMax(upper), 0.75f);
  }
  EXPECT_EQ(view->LowerPane()->xAxis.min, 700);
  EXPECT_EQ(view->GetVerticalZoom(), 4);
  EXPECT_EQ(view->GetVerticalOffset(), 0.5f);
}

// Presses, drags and releases on a 600-pixel pane over -3000..3000 samples.
void Drag(GraphPane& pane, float fromPixel, float toPixel) {
  // Row 50 lies inside either pane of a split 300-row view.
  pane.MouseDown({fromPixel, 50}, 0, false);
  pane.MouseDragged({toPixel, 50}, 0);
  pane.MouseUp(0);
}

TEST(ScopeViewRulers, ADraggedRulerLeadsItsPartnerAndTheReadoutHearsTheSpanInOrder) {
  auto view = SizedScopeView(ScopeView::kViewSplitScreen);
  ReadoutRecorder readout;
  view->SetRulerReadout(&readout);
  view->ShowRulers(true);
  // Upper ruler 2 (at +1000, pixel 400) dragged left of ruler 1 (at -1000).
  Drag(*view->UpperPane(), 400, 100);
  ASSERT_FALSE(readout.heard.empty());
  const float second = view->Ruler(1)->x;
  // Column 100 is time -2000, and one pixel is 10 samples.
  EXPECT_NEAR(second, -2000, 10);
  EXPECT_EQ(readout.heard.back(), (std::pair<float, float>{second, -1000})) << "ruler 2 first now";
  EXPECT_EQ(view->Ruler(3)->x, second) << "lower ruler 2 follows";
  EXPECT_EQ(view->Ruler(2)->x, -1000);

  // Placed by the window, the rulers keep their order and nobody is told.
  const std::size_t reports = readout.heard.size();
  // Ruler 2 was dragged to the left of ruler 1, so the smaller value goes to ruler 2 and the
  // larger to ruler 1.
  view->SetRulers(-300, 300);
  EXPECT_EQ(view->Ruler(0)->x, 300);
  EXPECT_EQ(view->Ruler(1)->x, -300);
  EXPECT_EQ(view->Ruler(2)->x, 300);
  EXPECT_EQ(view->Ruler(3)->x, -300);
  EXPECT_EQ(readout.heard.size(), reports);

  // At the very edges of the time axis a ruler still has its whole grip.
  view->SetRulers(-3000, 3000);
  // The ruler at time -3000 has its grip from -1.5 to 2.5, so both columns hit it.
  for (const float pixel : {0.0f, 2.0f}) {
    view->LowerPane()->MouseDown({pixel, 50}, 0, false);
    EXPECT_EQ(view->LowerPane()->grabbed, view->Ruler(3)) << pixel;
    view->LowerPane()->MouseUp(0);
  }
  // At the right edge the ruler is at column 600 and its grip begins at 598.5, so the last column,
  // 599, still takes hold of it.
  view->UpperPane()->MouseDown({599, 50}, 0, false);
  EXPECT_EQ(view->UpperPane()->grabbed, view->Ruler(0));
  view->UpperPane()->MouseUp(0);

  view->ShowRulers(false);
  EXPECT_FALSE(view->RulersShown());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(view->Ruler(i)->visible) << i;
  // The same press that grabbed ruler 1 above finds nothing once the rulers are hidden.
  view->UpperPane()->MouseDown({599, 50}, 0, false);
  EXPECT_EQ(view->UpperPane()->grabbed, nullptr);
  view->UpperPane()->MouseUp(0);
}

TEST(ScopeViewMeters, EachModeMetersItsChannelsBesideTheirPanes) {
  struct Case {
    std::int32_t mode;
    // Held minimum and maximum after a block of left 0.5 and right -0.25.
    float meter1[2];
    float meter2[2];
    // The rows meter 2's bar covers, the right input mapped through its
    // pane: the lower one (150 rows) in SplitScreen, the whole view in Shared.
    float bar2[2];
  };
  // The held values start at 0 and widen only as far as the input goes, so a constant 0.5 gives 0
  // and 0.5. The single-channel and combined modes use meter 1 alone and leave meter 2 at 0. A bar
  // of -1 marks modes in which no bar is checked.
  const Case cases[] = {
      {ScopeView::kViewLeft, {0, 0.5f}, {0, 0}, {-1, -1}},
      {ScopeView::kViewRight, {-0.25f, 0}, {0, 0}, {-1, -1}},
      {ScopeView::kViewSplitScreen, {0, 0.5f}, {-0.25f, 0}, {75, 93.75f}},
      {ScopeView::kViewShared, {0, 0.5f}, {-0.25f, 0}, {150, 187.5f}},
      {ScopeView::kViewAdd, {0, 0.25f}, {0, 0}, {-1, -1}},
      {ScopeView::kViewSubtract, {-0.75f, 0}, {0, 0}, {-1, -1}},
  };
  for (const Case& c : cases) {
    auto view = SizedScopeView(c.mode);
    ScopeLevelMeter meter1, meter2;
    view->SetMeters(&meter1, &meter2);
    ScopeFeed feed(Constant(0.5f), Constant(-0.25f));
    // One block is enough: the meters take the block's own extremes and need no full capture
    // window.
    feed.Block(*view, kBlock);
    EXPECT_EQ(meter1.HeldMinimum(), c.meter1[0]) << c.mode;
    EXPECT_EQ(meter1.HeldMaximum(), c.meter1[1]) << c.mode;
    EXPECT_EQ(meter2.HeldMinimum(), c.meter2[0]) << c.mode;
    EXPECT_EQ(meter2.HeldMaximum(), c.meter2[1]) << c.mode;
    if (c.bar2[0] < 0) continue;
    meter2.SetColor({1, 1, 1, 1});
    meter2.SetSize(6, 300);
    Grandel::testing::TestSurface surface(6, 300);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    meter2.Draw(context);
    int top = -1, bottom = -1;
    // The first lit row is the bar's top and the last its bottom. For SplitScreen, zero is the
    // middle of 150 rows, 75, and -0.25 lies 0.25 × 75 = 18.75 rows further down. If nothing is
    // lit both stay at -1 and the checks fail.
    for (int row = 0; row < 300; ++row) {
      if ((surface.Pixel(3, row) & 0xFFFFFF) == 0) continue;
      if (top < 0) top = row;
      bottom = row;
    }
    EXPECT_NEAR(top, c.bar2[0], 1) << c.mode;
    EXPECT_NEAR(bottom, c.bar2[1], 1) << c.mode;
  }
  // Without both meters neither is fed.
  auto view = SizedScopeView(ScopeView::kViewLeft);
  ScopeLevelMeter alone;
  view->SetMeters(&alone, nullptr);
  ScopeFeed feed(Constant(0.5f), Constant(-0.25f));
  feed.Block(*view, kBlock);
  EXPECT_EQ(alone.HeldMaximum(), 0);
}

}  // namespace
