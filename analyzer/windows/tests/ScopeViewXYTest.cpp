// The XY scope view: how its points fill before and after the rings hold a
// whole window, pausing, the persistence settings as drawn, and its axes.

#include "analyzer/windows/ScopeViewXY.h"

#include <gtest/gtest.h>

#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PersistencePlotStyles.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/RulerControlPoint.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/tests/RenderedPane.h"
#include "analyzer/windows/tests/ScopeFeed.h"

namespace {

using scope_testing::Constant;
using scope_testing::kBlock;
using scope_testing::ReadoutRecorder;
using scope_testing::RenderedPane;
using scope_testing::Sawtooth;
using scope_testing::ScopeFeed;
using scope_testing::Sine;

// The length of a whole window, 88201 points. The expected values below set it against blocks of
// 3200 samples: 27 blocks (86400) fall short of it and 28 (89600) pass it.
constexpr std::int32_t kPoints = ScopeCapture::kTracePoints;

// Gives each test a view of its own at 400 by 400, the size that the pixel positions worked out
// below rely on.
std::unique_ptr<ScopeViewXY> SizedXYView(std::int32_t mode = ScopeViewXY::kViewScatter) {
  auto view = std::make_unique<ScopeViewXY>();
  view->SetSize(400, 400);
  view->SetViewMode(mode);
  return view;
}

// The sawtooth's value at absolute sample n, counted from the first sample fed, so a point can be
// checked by which sample it holds.
float SawtoothAt(std::int64_t n) { return Sawtooth(1000)(n); }

TEST(ScopeViewXYCapture, PointsFillFromTheStartThenTakeTheNewestWholeWindowEveryBlock) {
  auto view = SizedXYView();
  scope_testing::LampRecorder lamp;
  view->SetTriggerIndicator(&lamp);
  ScopeFeed feed(Sawtooth(1000), Constant(0.25f));
  // 27 blocks leave the window 1801 points short, so this is the last block at which the points
  // are still filling from index 0.
  feed.Blocks(*view, 27, kBlock);
  ASSERT_EQ(feed.Fed(), 86400);
  EXPECT_EQ(lamp.Last(), kTriggerWaiting);
  EXPECT_EQ(view->Capture().Tail().startIndex, 86400);
  // These pointers are taken once and read again after later blocks, so the view has to refill the
  // same arrays and not replace them.
  const float* x = view->Points()->x.get();
  const float* y = view->Points()->y.get();
  // While filling, point i is simply sample i; 86399 is the last one fed.
  for (std::int32_t i : {0, 1, 999, 1000, 86399}) EXPECT_EQ(x[i], SawtoothAt(i)) << i;
  EXPECT_EQ(y[86399], 0.25f);

  // The 28th block brings the total to 89600. The window now ends at sample 89599 and starts at
  // 89600 - 88201 = 1399, so point 0 no longer holds sample 0.
  feed.Block(*view, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerTriggered);
  EXPECT_EQ(x[kPoints - 1], SawtoothAt(feed.Fed() - 1));
  EXPECT_EQ(x[0], SawtoothAt(feed.Fed() - kPoints));
  // Hold-off, single sweep and force do nothing without a trigger method.
  view->SetSingleSweepArmed(false);
  // With the sweep disarmed and a trigger forced, the next block must still move the window on to
  // its newest sample, 92799.
  view->SetForceTrigger(true);
  feed.Block(*view, kBlock);
  EXPECT_EQ(lamp.Last(), kTriggerTriggered);
  EXPECT_EQ(x[kPoints - 1], SawtoothAt(feed.Fed() - 1));
}

// Before the rings hold a whole window (10 blocks) and after (30).
TEST(ScopeViewXYCapture, PausingFreezesTheFigureUntilResumed) {
  // 10 blocks are 32000 samples, well under a window; 30 are 96000, more than one.
  for (const int blocksBefore : {10, 30}) {
    SCOPED_TRACE(blocksBefore);
    auto view = SizedXYView();
    ScopeFeed feed(Sine(997, 0.5), Sine(997, 0.5, 48000, -60));
    feed.Blocks(*view, blocksBefore, kBlock);
    // Copies all x values and then all y values, because later blocks overwrite the arrays. All
    // kPoints are taken, so points not yet filled are compared too.
    const auto pointsNow = [&view] {
      std::vector<float> points(view->Points()->x.get(), view->Points()->x.get() + kPoints);
      points.insert(points.end(), view->Points()->y.get(), view->Points()->y.get() + kPoints);
      return points;
    };
    const std::vector<float> frozen = pointsNow();
    view->SetPaused(true);
    // The inputs change during the pause, so any sample that got through would put 0.75 or -0.75
    // among the frozen points.
    feed.SetSignals(Constant(0.75f), Constant(-0.75f));
    feed.Blocks(*view, 5, kBlock);
    const std::vector<float> paused = pointsNow();
    EXPECT_EQ(paused, frozen);
    view->SetPaused(false);
    // 25 more blocks are enough for the last point to be a filled one in both cases: even without
    // the five paused blocks, 10 + 25 blocks give 112000 samples, more than 88201.
    feed.Blocks(*view, 25, kBlock);
    EXPECT_EQ(view->Points()->x[kPoints - 1], 0.75f);
    EXPECT_EQ(view->Points()->y[kPoints - 1], -0.75f);
  }
}

// A slow circle of radius 0.5 drawn with the axes, grid and lines dark.
int LitPixelsOf(ScopeViewXY& view) {
  // With the axes dark, the count that comes back is that of the plot alone, so a plot that draws
  // nothing can be expected to give exactly 0.
  view.SetAxesBrightness(0);
  // One turn takes 4800 samples at 48 kHz, and the 90 degrees between the inputs make it a circle.
  ScopeFeed feed(Sine(10, 0.5), Sine(10, 0.5, 48000, 90));
  // 96000 samples replace every point of the window, so a view passed in a second time shows
  // nothing of its earlier feed.
  feed.Blocks(view, 30, kBlock);
  return RenderedPane(*view.Pane()).LitPixels();
}

// Bitmaps made while GDI+ runs can be drawn.
class ScopeViewXYPersistence : public ::testing::Test {
 private:
  // A fixture member is built before the test body and destroyed after it, so the views and
  // surfaces made in a body live entirely within its lifetime.
  Grandel::UsesGdiPlus gdiplus_;
};

TEST_F(ScopeViewXYPersistence, TheSettingsChooseWhichPointsAreDrawnAndHow) {
  struct Case {
    const char* what;
    std::int32_t viewMode, colorMode;
    std::uint32_t length;
    float decay, warp;
    bool drawn;
  };
  // Each row sets one combination of mode and persistence. Colour modes 2 and -1 lie on either
  // side of the known ones and must draw nothing in scatter or in lines, as must length 0.
  const Case cases[] = {
      {"scatter in grey", ScopeViewXY::kViewScatter, ScopeViewXY::kColorGrayscale, 30000, 0, 0, true},
      {"lines in colour", ScopeViewXY::kViewLine, ScopeViewXY::kColorJet, 30000, 0.5f, 0, true},
      {"a length past the points draws them all", ScopeViewXY::kViewScatter, 0, 0xFFFFFFFFu, 1, 0, true},
      {"warped towards the origin", ScopeViewXY::kViewLine, 0, 88201, 1, 1, true},
      {"length 0 draws nothing", ScopeViewXY::kViewScatter, 0, 0, 1, 0, false},
      {"an unknown colour mode has no colours", ScopeViewXY::kViewScatter, 2, 30000, 1, 0, false},
      {"nor in lines", ScopeViewXY::kViewLine, -1, 30000, 1, 0, false},
  };
  for (const Case& c : cases) {
    auto view = SizedXYView(c.viewMode);
    view->SetColorMode(c.colorMode);
    view->SetPersistenceLength(c.length);
    view->SetPersistenceDecay(c.decay);
    view->SetPersistenceWarp(c.warp);
    // Comes after all the setters and before the first block, so the blocks are drawn with the
    // row's settings.
    view->UpdatePlotStyle();
    const int lit = LitPixelsOf(*view);
    if (c.drawn) {
      // The circle's radius is 0.5 / 2.2 * 400, about 91 pixels, which makes some 570 around. 100
      // is therefore a low floor that leaves room for faded or warped points.
      EXPECT_GT(lit, 100) << c.what;
    } else {
      EXPECT_EQ(lit, 0) << c.what;
    }
  }
}

// The views differ only in persistence length. As the circle is retraced turn after turn, the lit
// count stops growing once the length covers one turn of 4800 samples.
TEST_F(ScopeViewXYPersistence, AFullLengthDrawsTheWholeCircleAndAShortOneAnArc) {
  auto full = SizedXYView();
  full->SetPersistenceDecay(1);
  full->SetPersistenceLength(kPoints);
  full->UpdatePlotStyle();
  auto beyond = SizedXYView();
  beyond->SetPersistenceDecay(1);
  beyond->SetPersistenceLength(1000000);
  beyond->UpdatePlotStyle();
  auto arc = SizedXYView();
  arc->SetPersistenceDecay(1);
  arc->SetPersistenceLength(kPoints / 8);
  arc->UpdatePlotStyle();
  const int whole = LitPixelsOf(*full);
  EXPECT_EQ(LitPixelsOf(*beyond), whole);
  // 88201 samples of a 10 Hz circle at 48 kHz go round 18 times; an eighth of
  // them a little over twice.
  EXPECT_EQ(LitPixelsOf(*arc), whole);
  // 2400 samples are half a turn of 4800, so about half the circle should light. The bounds of a
  // third and two thirds allow for line width and rounding.
  arc->SetPersistenceLength(2400);
  arc->UpdatePlotStyle();
  const int half = LitPixelsOf(*arc);
  EXPECT_GT(half, whole / 3);
  EXPECT_LT(half, whole * 2 / 3);
}

// In a view mode that is neither scatter nor line, the capture goes on writing the points, but the
// picture made from them stays as last plotted.
TEST_F(ScopeViewXYPersistence, AnotherViewModeKeepsThePointsAsTheyWere) {
  auto view = SizedXYView();
  ScopeFeed feed(Constant(0.5f), Constant(0.5f));
  feed.Blocks(*view, 30, kBlock);
  view->SetViewMode(2);
  feed.SetSignals(Constant(-0.5f), Constant(-0.5f));
  feed.Blocks(*view, 2, kBlock);
  EXPECT_EQ(view->Points()->x[kPoints - 1], -0.5f) << "the capture goes on";
  view->SetAxesBrightness(0);
  // The style still holds the points it last plotted: at (0.5, 0.5), pixel (290, 109).
  RenderedPane rendered(*view->Pane());
  // On axes from -1.1 to 1.1, x = 0.5 falls at 1.6 / 2.2 * 400 = 290.9 and y = 0.5 at 109.1 from
  // the top. The new value, (-0.5, -0.5), would fall at (109, 290), which must stay black. The
  // mask leaves out the top byte of the pixel.
  EXPECT_NE(rendered.Pixel(290, 109) & 0xFFFFFF, 0u);
  EXPECT_EQ(rendered.Pixel(109, 290) & 0xFFFFFF, 0u);
}

// Whether the points were plotted again is judged by the identity of the style data in the pane:
// the same object after another block means that nothing was remade.
TEST_F(ScopeViewXYPersistence, TheSamePointsAgainAreNeitherPlottedNorPaintedAgain) {
  struct Case {
    const char* what;
    scope_testing::Signal left, right;
    bool moves;
  };
  // A constant fills every window alike. The sine moves on 997 * 3200 / 48000 = 66.47 cycles a
  // block, not a whole number, so its points differ from one block to the next.
  const Case cases[] = {
      {"silence", Constant(0.0f), Constant(0.0f), false},
      {"a steady offset", Constant(0.5f), Constant(-0.25f), false},
      {"a sine", Sine(997, 0.5), Sine(997, 0.5, 48000, 90), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = SizedXYView();
    ScopeFeed feed(c.left, c.right);
    feed.Blocks(*view, 30, kBlock);
    GraphPane& pane = *view->Pane();
    // Finds the pane's entry by the address of its data, the view's own points, and gives null if
    // no entry plots them.
    auto plotted = [&pane, &view] {
      for (const PlotEntry& entry : pane.plots) {
        if (entry.data.get() == view->Points()) return entry.styleData.get();
      }
      return static_cast<GraphPlotStyleData*>(nullptr);
    };
    const GraphPlotStyleData* before = plotted();
    feed.Block(*view, kBlock);
    EXPECT_EQ(plotted() != before, c.moves);
  }
}

// Feeds blocks until a line picture shows the points the view holds: one
// block after another with no picture in the making.
void FeedUntilLinesShow(ScopeViewXY& view, ScopeFeed& feed) {
  // A block that leaves a picture in the making sets the count back to 0. The cap of 1000 blocks
  // keeps a picture that never settles from hanging the test; the function then returns without a
  // sign, and the caller's own checks have to notice.
  for (int settled = 0, block = 0; settled < 2 && block < 1000; ++block) {
    feed.Block(view, kBlock);
    settled = view.BuildingLines() ? 0 : settled + 1;
  }
}

// The lit pixels of a pane against the ellipse of two 0.5 sines, the second
// `degrees` behind: how many lie farther than 2 px from it, how many lie on
// the horizontal zero line away from it, and whether they reach its four
// extremes.
struct EllipseFit {
  int lit = 0;
  int astray = 0;
  int alongZero = 0;
  bool reachesExtremes = false;
};

// Marks every pixel near the ideal ellipse in a mask, then renders the pane once and sorts each
// lit pixel by that mask. The pane's current axis ranges set the scale, so it works at any size or
// zoom.
EllipseFit FitEllipse(GraphPane& pane, double degrees) {
  constexpr int kNear = 2;
  const int width = static_cast<int>(pane.GetSize().width);
  const int height = static_cast<int>(pane.GetSize().height);
  const auto column = [&](double x) { return (x - pane.xAxis.min) / (pane.xAxis.max - pane.xAxis.min) * width; };
  // Turned over, because pixel rows count downwards from the top while y grows upwards.
  const auto row = [&](double y) { return (1 - (y - pane.yAxis.min) / (pane.yAxis.max - pane.yAxis.min)) * height; };
  std::vector<bool> nearCurve(static_cast<std::size_t>(width * height), false);
  // At 400 pixels a step moves less than 0.03 pixel along either axis, so the mask has no gaps.
  for (int step = 0; step < 20000; ++step) {
    const double phase = 2 * M_PI * step / 20000;
    const int cx = static_cast<int>(column(0.5 * std::sin(phase)));
    const int cy = static_cast<int>(row(0.5 * std::sin(phase + degrees * M_PI / 180)));
    // Both loops are clipped to the pane, which keeps the index into the mask in range when the
    // curve runs near or past an edge.
    for (int y = std::max(cy - kNear, 0); y <= std::min(cy + kNear, height - 1); ++y) {
      for (int x = std::max(cx - kNear, 0); x <= std::min(cx + kNear, width - 1); ++x) {
        nearCurve[static_cast<std::size_t>(y * width + x)] = true;
      }
    }
  }
  const RenderedPane rendered(pane);
  const int zeroRow = static_cast<int>(row(0));
  EllipseFit fit;
  // The extents start inside out, so the first pixel near the curve sets all four. If none is lit
  // they stay outside the pane and reachesExtremes comes out false.
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((rendered.Pixel(x, y) & 0xFFFFFF) == 0) continue;
      ++fit.lit;
      if (nearCurve[static_cast<std::size_t>(y * width + x)]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      } else {
        ++fit.astray;
        // Counted only among the astray pixels, so the two places where the ellipse itself crosses
        // zero do not add to it.
        if (std::abs(y - zeroRow) <= 1) ++fit.alongZero;
      }
    }
  }
  // 3 pixels: the width of the band, and one more for positions cut to whole pixels.
  const auto within = [](int pixel, double at) { return std::abs(pixel - at) <= kNear + 1; };
  fit.reachesExtremes =
      within(left, column(-0.5)) && within(right, column(0.5)) && within(top, row(0.5)) && within(bottom, row(-0.5));
  return fit;
}

// A sine pair, the second 60 degrees behind, drawn in the view modes in turn
// as the window sets them (grey, fading to half, no warp, no axis lines),
// while the points still fill and once the rings hold a whole window.
TEST_F(ScopeViewXYPersistence, LinesAndPointsDrawTheCapturedEllipseAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> modes;
    int blocksFirst;
  };
  // 12 blocks are 38400 samples. Even with two blocks for each of two mode changes that makes
  // 51200 at most, so these cases are still filling when the last mode is set.
  const Case cases[] = {
      {"line, filling", {ScopeViewXY::kViewLine}, 12},
      {"scatter, filling", {ScopeViewXY::kViewScatter}, 12},
      {"scatter, then line, filling", {ScopeViewXY::kViewScatter, ScopeViewXY::kViewLine}, 12},
      {"scatter, line, scatter, filling",
       {ScopeViewXY::kViewScatter, ScopeViewXY::kViewLine, ScopeViewXY::kViewScatter},
       12},
      {"line, whole window", {ScopeViewXY::kViewLine}, 30},
      {"scatter, line, scatter, whole window",
       {ScopeViewXY::kViewScatter, ScopeViewXY::kViewLine, ScopeViewXY::kViewScatter},
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = SizedXYView(c.modes.front());
    view->SetAxesBrightness(0);
    view->SetColorMode(ScopeViewXY::kColorGrayscale);
    view->SetPersistenceLength(29000);
    view->SetPersistenceDecay(0.5f);
    view->UpdatePlotStyle();
    view->MarkTracesDirty();
    ScopeFeed feed(Sine(997, 0.5), Sine(997, 0.5, 48000, -60));
    feed.Blocks(*view, c.blocksFirst, kBlock);
    // Starts at 1 because the first mode was given when the view was made. Each change is followed
    // by a new style, a redraw mark and two blocks, so every mode has drawn before the next takes
    // over.
    for (std::size_t i = 1; i < c.modes.size(); ++i) {
      view->SetViewMode(c.modes[i]);
      view->UpdatePlotStyle();
      view->MarkTracesDirty();
      feed.Blocks(*view, 2, kBlock);
    }
    FeedUntilLinesShow(*view, feed);
    const EllipseFit fit = FitEllipse(*view->Pane(), -60);
    EXPECT_GT(fit.lit, 500);
    EXPECT_EQ(fit.astray, 0);
    EXPECT_EQ(fit.alongZero, 0);
    EXPECT_TRUE(fit.reachesExtremes);
  }
}

// Noise on both inputs, whose lines cross the whole figure: a picture of
// them at this size takes more than a block's work.
scope_testing::Signal Noise(std::uint64_t seed) {
  // A pure function of n and the seed, so every run draws the same picture. The unsigned product
  // wraps by definition; the remainder 0 to 999 becomes -0.5 to 0.499, so 750 gives 0.25. The seed
  // only shifts the sequence: Noise(2) at n equals Noise(1) at n + 1.
  return [seed](std::int64_t n) {
    const std::uint64_t mixed = (static_cast<std::uint64_t>(n) + seed) * 0x9E3779B97F4A7C15ull;
    return static_cast<float>((mixed >> 40) % 1000) / 1000.0f - 0.5f;
  };
}

TEST_F(ScopeViewXYPersistence, ALinePictureOfNoiseGoesOnWhilePausedUntilItShowsTheFrozenPoints) {
  auto view = std::make_unique<ScopeViewXY>();
  view->SetSize(1000, 700);
  view->SetViewMode(ScopeViewXY::kViewLine);
  view->SetAxesBrightness(0);
  ScopeFeed feed(Noise(1), Noise(2));
  feed.Blocks(*view, 12, kBlock);
  view->SetPaused(true);
  // The blocks fed here no longer change the points, but they still carry the unfinished picture
  // forward.
  FeedUntilLinesShow(*view, feed);
  // The frozen points, drawn by a style of the view's settings of its own.
  GraphPane& pane = *view->Pane();
  GraphPane alone(nullptr);
  alone.PrepareBitmap({0, 0, 1000, 700});
  alone.SetSize(1000, 700);
  // Copies the view's axis ranges, so that both panes map a point to the same pixel.
  for (const auto& [axis, of] : {std::pair{&alone.xAxis, &pane.xAxis}, std::pair{&alone.yAxis, &pane.yAxis}}) {
    axis->SetMinimum(of->min);
    axis->SetMaximum(of->max);
  }
  // Has to match the persistence settings that the view was left with by default, since the two
  // pictures are compared pixel for pixel.
  XYPlotWithPersistence style(new SimpleColorMap({1, 1, 1, 1}), ScopeViewXY::kDefaultPersistenceLength, 0, 0);
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&alone, view->Points()));
  // One call must leave the picture unfinished; otherwise the comparison would not show that the
  // work carries on over several blocks.
  ASSERT_TRUE(style.Building()) << "a picture small enough for one block tells nothing here";
  while (style.Building()) prepared.reset(style.MakeStyleData(&alone, view->Points()));
  Grandel::testing::TestSurface expected(1000, 700);
  Grandel::DrawingContext context;
  context.SetGraphics(expected.graphics());
  context.FillRect({0, 0, 1000, 700}, {0, 0, 0, 1});
  style.Draw(context, &alone, view->Points(), prepared.get());
  EXPECT_EQ(RenderedPane(pane).Pixels(), expected.Pixels());
}

// Blocks come 15 a second, frames 60: between blocks a line picture in the
// making goes on a frame after its last part, until it is whole.
TEST_F(ScopeViewXYPersistence, ALinePictureGoesOnBetweenBlocksAFrameAfterItsLastPart) {
  // Declared before the view, so it is destroyed after it.
  model_testing::OnTestClock clock;
  auto view = std::make_unique<ScopeViewXY>();
  view->SetSize(1000, 700);
  view->SetViewMode(ScopeViewXY::kViewLine);
  ScopeFeed feed(Noise(1), Noise(2));
  for (int block = 0; block < 100 && !view->BuildingLines(); ++block) feed.Block(*view, kBlock);
  ASSERT_TRUE(view->BuildingLines());
  // No block is fed from here on, so only the clock can carry the picture forward. At 60 frames a
  // second a frame lasts 16.67 ms: 16 ms falls just short of one and each 17 ms step passes one.
  clock.AdvanceMilliseconds(16);
  int frames = 0;
  for (; frames < 1000 && view->BuildingLines(); ++frames) clock.AdvanceMilliseconds(17);
  EXPECT_FALSE(view->BuildingLines()) << frames << " frames";
  EXPECT_GT(RenderedPane(*view->Pane()).LitPixels(), 10000);
}

TEST(ScopeViewXYAxes, ZoomAndOffsetKeepTheOtherAndTheLengthStaysWhole) {
  auto view = SizedXYView();
  EXPECT_FLOAT_EQ(view->GetXMin(), -1.1f);
  EXPECT_FLOAT_EQ(view->GetYMax(), 1.1f);
  // The range is 2 / zoom wide and centred on the offset: zoom 4 about 0.5 gives 0.25 to 0.75.
  view->SetXZoom(4);
  view->SetXOffset(0.5f);
  EXPECT_EQ(view->GetXMin(), 0.25f);
  EXPECT_EQ(view->GetXMax(), 0.75f);
  EXPECT_EQ(view->GetXZoom(), 4);
  // The maximum goes first, as a minimum of 1.5 would lie above the initial maximum of 1.1. The
  // range 1.5 to 2 then reads back as its middle, 1.75, and 2 / 0.5 = 4.
  view->SetYMax(2.0f);
  view->SetYMin(1.5f);
  EXPECT_EQ(view->GetYOffset(), 1.75f);
  EXPECT_EQ(view->GetYZoom(), 4);
  EXPECT_EQ(view->Capture().Triggered().length, kPoints);
  EXPECT_EQ(view->Pane()->GetFrame(), (Rect{0, 0, 400, 400}));
}

TEST(ScopeViewXYMeters, LevelsInThePlottingModesCorrelationInEvery) {
  struct Case {
    const char* what;
    std::int32_t mode;
    scope_testing::Signal left, right;
    float leftHeld, rightHeld;
    float correlation;
  };
  // The second row halves one input's level as well as inverting it, which shows in the held
  // maximum but not in the size of the correlation. In mode 2 the level meters stay at 0 while the
  // correlation still runs.
  const Case cases[] = {
      {"equal inputs", ScopeViewXY::kViewScatter, Sine(997, 0.5), Sine(997, 0.5), 0.5f, 0.5f, 8191.0f / 8192},
      {"opposite inputs", ScopeViewXY::kViewLine, Sine(997, 0.5), Sine(997, -0.25), 0.5f, 0.25f, -8191.0f / 8192},
      {"another view mode", 2, Sine(997, 0.5), Sine(997, 0.5), 0, 0, 8191.0f / 8192},
  };
  for (const Case& c : cases) {
    auto view = SizedXYView(c.mode);
    ScopeLevelMeterHorizontal leftMeter;
    ScopeLevelMeter rightMeter;
    CorrelationLevelMeter correlation;
    view->SetMeters(&leftMeter, &rightMeter, &correlation);
    ScopeFeed feed(c.left, c.right);
    feed.Blocks(*view, 3, kBlock);
    EXPECT_NEAR(leftMeter.HeldMaximum(), c.leftHeld, 1e-3f) << c.what;
    EXPECT_NEAR(rightMeter.HeldMaximum(), c.rightHeld, 1e-3f) << c.what;
    // The tolerance is finer than 1 / 8192, about 1.22e-4, so a reading of exactly 1 would not
    // pass for 8191 / 8192.
    EXPECT_NEAR(correlation.value, c.correlation, 1e-4f) << c.what;
  }
  // A silent input correlates with nothing: no bar.
  auto view = SizedXYView();
  CorrelationLevelMeter correlation;
  // The level meters may be null; the correlation is still worked out without them.
  view->SetMeters(nullptr, nullptr, &correlation);
  ScopeFeed feed(Sine(997, 0.5), Constant(0));
  feed.Blocks(*view, 3, kBlock);
  EXPECT_EQ(correlation.value, 0.0f);
}

TEST(ScopeViewXYRulers, TheFirstPairsWithTheThirdAndTheSecondWithTheFourth) {
  auto view = SizedXYView();
  ReadoutRecorder readout;
  view->SetRulerReadout(&readout);
  EXPECT_EQ(view->Pane()->controlPoints.size(), 4u);
  view->Ruler(0)->MoveTo(-500, 0);
  EXPECT_EQ(view->Ruler(2)->x, -500);
  // Moves the later ruler of its pair, where the move above took the earlier one, so the link is
  // checked in both directions.
  view->Ruler(3)->MoveTo(-2000, 0);
  EXPECT_EQ(view->Ruler(1)->x, -2000);
  // Each move is reported once although two rulers shift. The 1000 is where the second pair stood
  // before it was moved, and in the second report the first pair's -500 comes after the new -2000.
  EXPECT_EQ(readout.heard, (std::vector<std::pair<float, float>>{{-500, 1000}, {-2000, -500}}));
}

}  // namespace
