// Graph panes: axes, point sets, the plot list, drawing layers, and the
// handles' drags, group drags and rubber-band selection.

#include "analyzer/graph/GraphPane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <limits>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/TickStyles.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kInfinity;

TEST(GraphAxisTest, LogAxisMapsDecadesAndFoldsTheUnitRange) {
  GraphAxis axis;
  axis.SetMinimum(10);
  axis.SetMaximum(22050);
  axis.SetLog(true);
  EXPECT_FLOAT_EQ(axis.Normalize(10), 0);
  EXPECT_FLOAT_EQ(axis.Normalize(22050), 1);
  const float atOne = axis.Normalize(1);
  // Values from -1 to 1 share one position because a logarithm is of no use across 0. Larger
  // negative values continue on the other side of it.
  for (float v : {-1.0f, -0.5f, 0.0f, 0.5f}) EXPECT_EQ(axis.Normalize(v), atOne) << v;
  // Shows the mirror symmetry around that position. The axis spans log10(2205) = 3.343 decades, so
  // 1 lies at -0.299, 100 at 0.299 and -100 at -0.897, and the last two add up to twice the first.
  EXPECT_FLOAT_EQ(axis.Normalize(-100) + axis.Normalize(100), 2 * atOne);
  // The inverse at the left edge is the minimum, and never negative.
  EXPECT_FLOAT_EQ(axis.Denormalize(0), 10);
  // Far left of the pane the result shrinks towards 0 but stays positive, since it comes from a
  // power.
  EXPECT_GT(axis.Denormalize(-5), 0);
}

TEST(GraphAxisTest, LinearAxisTakesItsScaleInSinglePrecision) {
  GraphAxis axis;
  axis.SetMinimum(-1);
  axis.SetMaximum(2);
  // Compared exactly: the quotient has to be rounded to a float before it is widened to a double.
  // A division in double precision would differ in the later digits and fail here.
  EXPECT_EQ(axis.scale, static_cast<double>(1.0f / 3.0f));
  EXPECT_EQ(axis.offset, 1.0 * static_cast<double>(1.0f / 3.0f));
  EXPECT_FLOAT_EQ(axis.Normalize(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(axis.Denormalize(1), 2);
}

TEST(GraphDataTest, FillsEndExactlyAtTheirLastValue) {
  struct Case {
    bool logarithmic;
    float x0, x1;
    std::uint32_t count;
    std::vector<float> x;
  };
  // A single point takes the end value, 7, not the start. In the logarithmic rows a start of 0
  // gives way to a thousandth of the end, 20 for 20000, and an end of 0 gives way to 1, with the
  // points starting at 0.001.
  const Case cases[] = {
      {false, 0, 1, 5, {0, 0.25f, 0.5f, 0.75f, 1}},
      {false, 3, 7, 1, {7}},
      {true, 0, 20000, 4, {20, 200, 2000, 20000}},
      {true, 10, 0, 4, {0.001f, 0.01f, 0.1f, 1}},
  };
  const ConstantGraphDataFunc half(0.5f);
  for (const Case& c : cases) {
    GraphData data;
    if (c.logarithmic) {
      data.FillLogarithmic(c.x0, c.x1, c.count, half);
    } else {
      data.FillLinear(c.x0, c.x1, c.count, half);
    }
    ASSERT_EQ(data.count, c.count);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      // The tolerance is relative, so a point expected at 0 has to match exactly.
      EXPECT_NEAR(data.x[i], c.x[i], c.x[i] * 1e-5f) << c.x1 << " point " << i;
      EXPECT_EQ(data.y[i], 0.5f);
    }
    // Exact, unlike the points before it: rounding gathered over the steps must not leave the last
    // point short of the end.
    EXPECT_EQ(data.x[c.count - 1], c.x.back());
  }
}

TEST(GraphDataTest, ACountWhoseArraysCannotBeHadLeavesTheDataEmpty) {
  GraphData data;
  // Fills all three arrays first, so that the failing call below has something to drop and cannot
  // pass on data that was empty anyway.
  data.Resize(3, 3);
  ASSERT_NE(data.z, nullptr);
  // (count + 4) × 4 bytes past 32 bits.
  data.Resize(0x3FFFFFFDu, 3);
  EXPECT_EQ(data.count, 0u);
  EXPECT_EQ(data.x, nullptr);
  EXPECT_EQ(data.y, nullptr);
  EXPECT_EQ(data.z, nullptr);
  // Here the sum itself would wrap, to 3. The fill also has to notice the failed resize before it
  // writes a point.
  data.FillLinear(0, 1, std::numeric_limits<std::uint32_t>::max(), ConstantGraphDataFunc(0));
  EXPECT_EQ(data.count, 0u);
  EXPECT_EQ(data.x, nullptr);
}

// Counts what the pane asks of a style, and what it draws.
struct StyleLog {
  int made = 0;
  int drawn = 0;
  int deleted = 0;
};

// Carries the id of the style that made it, so that drawing can tell whether the pane handed over
// another style's data.
class StyleDataOf : public GraphPlotStyleData {
 public:
  explicit StyleDataOf(int owner) : owner_(owner) {}
  int owner_;
};

// Reports through a log outside itself, because the pane deletes styles and their counts are read
// after that.
class CountingStyle : public GraphPlotStyle {
 public:
  CountingStyle(StyleLog* log, int id) : log_(log), id_(id) {}
  ~CountingStyle() override { ++log_->deleted; }
  GraphPlotStyleData* MakeStyleData(GraphPane*, GraphData*) override {
    ++log_->made;
    return new StyleDataOf(id_);
  }
  void Draw(Grandel::DrawingContext&, GraphPane*, GraphData*, GraphPlotStyleData* styleData) override {
    // The data must be this style's own.
    EXPECT_EQ(static_cast<StyleDataOf*>(styleData)->owner_, id_);
    ++log_->drawn;
  }

 private:
  StyleLog* log_;
  int id_;
};

// Keeps both kinds of notification in one list, so a test can check their order as well as their
// contents. The unused number or pointer has a fixed value, which keeps the comparison of calls
// exact.
class RecordingListener : public GraphPaneListener {
 public:
  void ControlPointSelected(int count, GraphControlPoint* grabbed) override {
    calls.push_back({"selected", count, grabbed});
  }
  void PaneEvent(int modifiers, bool) override { calls.push_back({"event", modifiers, nullptr}); }
  struct Call {
    std::string what;
    int number;
    GraphControlPoint* point;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

class CountingPane : public GraphPane {
 public:
  using GraphPane::GraphPane;
  // Counts the request and still passes it on, so the pane behaves as it would without the
  // counter.
  void Invalidate() override {
    ++invalidations;
    GraphPane::Invalidate();
  }
  int invalidations = 0;
};

// A 10-pixel square centred on its position.
class SquareHandle : public GraphControlPoint {
 public:
  using GraphControlPoint::GraphControlPoint;
  Rect GetHitRect() override {
    // Goes through the pane's axes at each call, so the square follows a change of axis or size
    // without being told.
    const float px = pane->xAxis.Normalize(x) * pane->pixelWidth;
    const float py = (1 - pane->yAxis.Normalize(y)) * pane->pixelHeight;
    return {px - 5, py - 5, 10, 10};
  }
  bool HitTest(const Point& p) override {
    const Rect r = GetHitRect();
    // The left and top edges belong to the square, the right and bottom ones do not.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
  }
  void Draw(Grandel::DrawingContext& context) override { context.FillRect(GetHitRect(), {1, 1, 1, 1}); }
};

class GraphPaneTest : public ::testing::Test {
 protected:
  GraphPaneTest() {
    // The owner's resize sequence on a 200 × 100 pane over 0..100 by -10..10.
    pane_.PrepareBitmap({0, 0, 200, 100});
    pane_.SetSize(200, 100);
    pane_.xAxis.SetMaximum(100);
    pane_.yAxis.SetMinimum(-10);
    pane_.yAxis.SetMaximum(10);
  }
  // The pane takes the handle over. The returned pointer is valid only as long as the pane keeps
  // it in its list.
  SquareHandle* AddHandle(float x, float y) {
    auto* handle = new SquareHandle(&pane_);
    handle->SetPosition(x, y);
    pane_.AppendControlPoint(handle);
    return handle;
  }
  // Pixels of a value pair.
  Point At(float x, float y) { return {pane_.xAxis.Normalize(x) * 200, (1 - pane_.yAxis.Normalize(y)) * 100}; }

  Grandel::UsesGdiPlus gdiplus_;
  RecordingListener listener_;
  CountingPane pane_{&listener_};
};

TEST_F(GraphPaneTest, APlotListKeepsOneEntryPerDataAndDropsAReplacedStylesData) {
  StyleLog log;
  auto* data = new GraphData;
  pane_.AddPlot(data, new CountingStyle(&log, 1));
  // Adding the same data again changes nothing in the list. The first style stays, and the second
  // is deleted because the pane has already taken charge of it.
  pane_.AddPlot(data, new CountingStyle(&log, 2));
  EXPECT_EQ(pane_.plots.size(), 1u);
  EXPECT_EQ(log.deleted, 1);  // only the newly passed style

  Grandel::testing::TestSurface surface(200, 100);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  // A new style without rebuild draws nothing (it never reads the old
  // style's data as its own) until the entry is rebuilt.
  pane_.SetPlotStyle(data, new CountingStyle(&log, 3), false);
  pane_.Draw(context);
  EXPECT_EQ(log.drawn, 0);
  // Rebuilding makes the data that belongs to the third style, after which the next draw reaches
  // it.
  pane_.DataChanged(data);
  pane_.Draw(context);
  EXPECT_EQ(log.drawn, 1);

  // Hiding keeps the data; showing again reuses it.
  const int made = log.made;
  pane_.SetPlotVisible(data, false);
  pane_.SetPlotVisible(data, true);
  EXPECT_EQ(log.made, made);
  // A style for data without an entry is deleted.
  GraphData stranger;
  const int deleted = log.deleted;
  // The pane takes charge of the style even when it finds no entry for the data, so the caller
  // must not delete it as well.
  pane_.SetPlotStyle(&stranger, new CountingStyle(&log, 4), true);
  EXPECT_EQ(log.deleted, deleted + 1);
}

TEST_F(GraphPaneTest, RebuildingAllPlotsRedrawsOnlyWithPlots) {
  // Setting up the pane may already have asked for redraws, so the count starts afresh.
  pane_.invalidations = 0;
  pane_.RebuildAllPlots();
  EXPECT_EQ(pane_.invalidations, 0);
  StyleLog log;
  pane_.AddPlot(new GraphData, new CountingStyle(&log, 1));
  pane_.RebuildAllPlots();
  // The count is not reset after the plot is added, so the single redraw covers both calls
  // together.
  EXPECT_EQ(pane_.invalidations, 1);
}

TEST_F(GraphPaneTest, PreparingTheBitmapKeepsATenthOfAPixelAtLeast) {
  pane_.PrepareBitmap({0, 0, 0.05f, 7.9f});
  // The width is raised from 0.05 to 0.1 so that it never becomes 0, while 7.9 is kept as it is.
  // The bitmap takes whole pixels and drops the fraction, which leaves it 0 by 7.
  EXPECT_EQ(pane_.pixelWidth, 0.1f);
  EXPECT_EQ(pane_.pixelHeight, 7.9f);
  EXPECT_EQ(pane_.bitmap->Width(), 0u);
  EXPECT_EQ(pane_.bitmap->Height(), 7u);
}

TEST_F(GraphPaneTest, WithoutABackgroundThePaneIsBlackDirectlyOrThroughItsZeroedBitmap) {
  // Asks for the bitmap but draws nothing into it, so what shows afterwards is the pane's own
  // clearing alone.
  class BitmapTicks : public GraphTickStyle {
   public:
    bool UsesBitmap() override { return true; }
    void DrawXTicks(GraphPane*, const std::vector<float>&, Grandel::DrawingContext&) override {}
    void DrawYTicks(GraphPane*, const std::vector<float>&, Grandel::DrawingContext&) override {}
  };
  for (bool throughBitmap : {false, true}) {
    if (throughBitmap) {
      pane_.SetXTickStyle(new BitmapTicks);
      // Leftover bytes that would show if the pane did not clear the bitmap before composing.
      std::memset(pane_.bitmap->Pixels(), 0xAB, pane_.bitmap->ByteCount());
    }
    // Ten pixels larger than the pane each way, so that painting beyond its edges would widen the
    // ink bounds.
    Grandel::testing::TestSurface surface(210, 110);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    pane_.Draw(context);
    EXPECT_EQ(surface.Pixel(100, 50), 0xFF000000u) << throughBitmap;
    EXPECT_EQ(surface.InkBounds(), (Rect{0, 0, 200, 100})) << throughBitmap;
  }
}

// A bitmap background that counts how often it is drawn.
class CountedBackground : public SolidGraphBitmapBkgd {
 public:
  CountedBackground(const Color& color, int* draws) : SolidGraphBitmapBkgd(color), draws_(draws) {}
  void DrawIntoBitmap(GraphPane* pane, Bmp* bitmap) override {
    ++*draws_;
    SolidGraphBitmapBkgd::DrawIntoBitmap(pane, bitmap);
  }

 private:
  int* draws_;
};

// Writes its data's first point into the bitmap at every draw.
class BitmapDotStyle : public GraphPlotStyle {
 public:
  bool UsesBitmap() override { return true; }
  GraphPlotStyleData* MakeStyleData(GraphPane*, GraphData*) override { return nullptr; }
  void DrawIntoBitmap(Bmp* bitmap, GraphPane*, GraphData* data, GraphPlotStyleData*) override {
    // Takes the data as pixel positions directly, without the axes, so the values must be
    // non-negative and inside the bitmap.
    bitmap->SetPixel(static_cast<std::uint32_t>(data->x[0]), static_cast<std::uint32_t>(data->y[0]), 255, 0, 0, 255);
  }
  void Draw(Grandel::DrawingContext&, GraphPane*, GraphData*, GraphPlotStyleData*) override {}
};

TEST_F(GraphPaneTest, TheBitmapsBackgroundAndTicksAreDrawnAgainOnlyWhenWhatTheyShowChanges) {
  constexpr Gdiplus::ARGB kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kGrey = 0xFF7F7F7Fu;  // 0.5 truncated to 127
  int draws = 0;
  pane_.SetBackground(new CountedBackground({0, 0, 0, 1}, &draws));
  pane_.SetXTickStyle(new FullLineTickBitmapStyle({1, 1, 1, 1}));
  pane_.xTicks = {50};
  Grandel::testing::TestSurface surface(200, 100);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  // Draws the pane twice: the second copies what the first composed.
  auto drawTwice = [&] {
    const int before = draws;
    pane_.Draw(context);
    pane_.Draw(context);
    return draws - before;
  };
  ASSERT_EQ(drawTwice(), 1);
  EXPECT_EQ(surface.Pixel(100, 50), kWhite);
  EXPECT_EQ(surface.Pixel(50, 50), kBlack);

  struct Change {
    const char* name;
    std::function<void()> make;
    // A pixel and what it shows afterwards.
    int x, y;
    Gdiplus::ARGB shows;
  };
  // The order matters, as each change starts from the state the one before left. Many of them
  // write straight to a field of the pane or style, so the pane has to notice the difference when
  // it draws. A tick at 25 stands at pixel 50 on an axis to 100, and at pixel 100 once the axis
  // ends at 50.
  const Change changes[] = {
      {"ticks", [&] { pane_.xTicks = {25}; }, 50, 50, kWhite},
      {"the old tick is gone", [&] { pane_.xTicks = {25}; }, 100, 50, kBlack},
      {"axis", [&] { pane_.xAxis.SetMaximum(50); }, 100, 50, kWhite},
      {"tick style hidden", [&] { pane_.xTickStyle->visible = false; }, 100, 50, kBlack},
      {"tick style shown", [&] { pane_.xTickStyle->visible = true; }, 100, 50, kWhite},
      {"background", [&] { pane_.SetBackground(new CountedBackground({0.5f, 0.5f, 0.5f, 1}, &draws)); }, 10, 10,
       kGrey},
      {"tick style", [&] { pane_.SetXTickStyle(new FullLineTickBitmapStyle({0, 0, 0, 1})); }, 100, 50, kBlack},
      {"bitmap",
       [&] {
         // The size is the same as before, yet the bitmap counts as new and has to be composed
         // again. The filled bytes would show if the pane relied on the size alone.
         pane_.PrepareBitmap({0, 0, 200, 100});
         std::memset(pane_.bitmap->Pixels(), 0xAB, pane_.bitmap->ByteCount());
       },
       10, 10, kGrey},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    // The second case repeats the first: nothing changed since.
    EXPECT_EQ(drawTwice(), std::string(change.name) == "the old tick is gone" ? 0 : 1);
    EXPECT_EQ(surface.Pixel(change.x, change.y), change.shows);
  }

  // A plot drawn into the bitmap changes with its data: every draw composes.
  auto* dot = new GraphData;
  dot->Resize(1, 2);
  dot->x[0] = 20;
  dot->y[0] = 30;
  pane_.AddPlot(dot, new BitmapDotStyle);
  EXPECT_EQ(drawTwice(), 2);
  EXPECT_EQ(surface.Pixel(20, 30), 0xFFFF0000u);
  // Changed without telling the pane. The next draw still shows the new point, and the old one
  // goes back to the background, because the whole bitmap is composed again.
  dot->x[0] = 21;
  pane_.Draw(context);
  EXPECT_EQ(surface.Pixel(20, 30), kGrey);
  EXPECT_EQ(surface.Pixel(21, 30), 0xFFFF0000u);
}

TEST_F(GraphPaneTest, ADragMovesTheGrabbedHandleAlongTheAxesAndCtrlOrShiftPinOneOfThem) {
  struct Case {
    int modifiers;
    Point expected;
  };
  // Ctrl holds y and Shift holds x. Both together cancel out and leave the drag free.
  const Case cases[] = {{0, {70, 5}},
                        {GraphPane::kCtrl, {70, 0}},
                        {GraphPane::kShift, {50, 5}},
                        {GraphPane::kCtrl | GraphPane::kShift, {70, 5}}};
  for (const Case& c : cases) {
    pane_.controlPoints.clear();
    SquareHandle* handle = AddHandle(50, 0);
    const Point grab = At(50, 0);
    // The press is at pixel (102, 51) and the drag ends at (142, 26), both 2 right of and 1 below
    // the handle's centre. Without the kept offset the handle would jump to the pointer and end at
    // 71, 4.8.
    pane_.MouseDown({grab.x + 2, grab.y + 1}, 0, false);  // off centre: the offset is kept
    const Point to = At(70, 5);
    pane_.MouseDragged({to.x + 2, to.y + 1}, c.modifiers);
    pane_.MouseUp(0);
    EXPECT_NEAR(handle->x, c.expected.x, 1e-4) << c.modifiers;
    EXPECT_NEAR(handle->y, c.expected.y, 1e-4) << c.modifiers;
    EXPECT_EQ(pane_.mouseMode, kMouseIdle);
  }
}

TEST_F(GraphPaneTest, AGroupDragKeepsRatiosOfXAndDifferencesOfY) {
  SquareHandle* a = AddHandle(20, 0);
  SquareHandle* b = AddHandle(40, 2);
  SquareHandle* c = AddHandle(80, -4);
  for (SquareHandle* h : {a, b, c}) h->SetSelected(true);
  const Point grab = At(40, 2);
  // Pressing b moves it from 40 to 30, a ratio of 0.75, and from 2 to 3, a difference of 1. The
  // others follow with 20 * 0.75 = 15 and 80 * 0.75 = 60, and each goes up by 1.
  pane_.MouseDown(grab, 0, false);
  EXPECT_EQ(pane_.selection.size(), 3u);  // an already selected handle keeps the group
  const Point to = At(30, 3);
  pane_.MouseDragged(to, 0);
  EXPECT_NEAR(b->x, 30, 1e-4);
  EXPECT_NEAR(a->x, 15, 1e-4);
  EXPECT_NEAR(c->x, 60, 1e-4);
  EXPECT_NEAR(a->y, 1, 1e-4);
  EXPECT_NEAR(c->y, -3, 1e-4);
  // One call for the press and none for the drag, with the grabbed handle named.
  EXPECT_EQ(listener_.calls, (std::vector<RecordingListener::Call>{{"selected", 3, b}}));
}

TEST_F(GraphPaneTest, AGroupGrabbedAtZeroKeepsItsDifferencesInsteadOfFlyingAway) {
  SquareHandle* zero = AddHandle(0, 0);
  SquareHandle* follower = AddHandle(10, 1);
  zero->SetSelected(true);
  follower->SetSelected(true);
  pane_.MouseDown(At(0, 0), 0, false);
  // The ratio would be 5 / 0, so this step adds the difference of 5 to both handles instead.
  pane_.MouseDragged(At(5, 0), 0);
  EXPECT_NEAR(zero->x, 5, 1e-4);
  EXPECT_NEAR(follower->x, 15, 1e-4);
  EXPECT_TRUE(std::isfinite(follower->x));
  // Away from 0 the ratio holds again: 15 / 5.
  pane_.MouseDragged(At(10, 0), 0);
  EXPECT_NEAR(follower->x, 30, 1e-3);
}

TEST_F(GraphPaneTest, AnUnselectableHandleIsDraggedAloneAndSilently) {
  SquareHandle* ruler = AddHandle(50, 0);
  ruler->selectable = false;
  SquareHandle* a = AddHandle(20, 5);
  SquareHandle* b = AddHandle(80, 5);
  a->SetSelected(true);
  b->SetSelected(true);
  // Makes the pane hold a real group before the press, so that the test would catch the ruler
  // dragging the others along. The calls are cleared next because only the drag's own silence
  // matters.
  pane_.CollectSelection();
  listener_.calls.clear();
  pane_.MouseDown(At(50, 0), 0, false);
  pane_.MouseDragged(At(60, 0), 0);
  pane_.MouseDragged(At(70, 0), 0);
  EXPECT_NEAR(ruler->x, 70, 1e-4);
  EXPECT_EQ(a->x, 20);
  EXPECT_EQ(b->x, 80);
  EXPECT_TRUE(a->selected && b->selected);
  EXPECT_TRUE(listener_.calls.empty());
}

TEST_F(GraphPaneTest, ARubberBandClampedToThePaneSelectsTheHandlesOnItsEdges) {
  SquareHandle* onEdge = AddHandle(100, 10);  // the pane's top-right corner
  SquareHandle* inside = AddHandle(60, 0);
  SquareHandle* hidden = AddHandle(70, 0);
  hidden->visible = false;
  SquareHandle* fixed = AddHandle(80, 0);
  fixed->selectable = false;
  SquareHandle* outside = AddHandle(10, 0);
  outside->SetSelected(true);

  // The press is at pixel (100, 75), clear of each handle's square, so it begins a band. It first
  // drops the old selection, reported as 0 without a handle, and then passes the modifiers on.
  pane_.MouseDown(At(50, -5), 0x800, true);
  EXPECT_EQ(listener_.calls,
            (std::vector<RecordingListener::Call>{{"selected", 0, nullptr}, {"event", 0x800, nullptr}}));
  EXPECT_FALSE(outside->selected);
  // The pointer is far outside, and the band's corner is held at pixel (200, 0). That is exactly
  // where the first handle stands, so it is selected only if the band's edges count as inside.
  pane_.MouseDragged({500, -300}, 0);
  EXPECT_EQ(pane_.bandPoint, (Point{200, 0}));
  EXPECT_TRUE(onEdge->selected);
  EXPECT_TRUE(inside->selected);
  EXPECT_FALSE(hidden->selected);
  EXPECT_FALSE(fixed->selected);
  EXPECT_EQ(pane_.grabbed, onEdge);
  EXPECT_EQ(listener_.calls.back(), (RecordingListener::Call{"selected", 2, onEdge}));
}

TEST_F(GraphPaneTest, DraggingAPaneWithoutHandlesDrawsNoBand) {
  pane_.MouseDown({10, 10}, 0, false);
  EXPECT_EQ(pane_.mouseMode, kMouseRubberBand);
  // The press alone enters the band mode. The first drag finds nothing that could be selected and
  // goes back to idle.
  pane_.MouseDragged({50, 50}, 0);
  EXPECT_EQ(pane_.mouseMode, kMouseIdle);
}

TEST_F(GraphPaneTest, HandlesKeepTheirBoundsAndHidingDeselects) {
  SquareHandle* handle = AddHandle(50, 0);
  handle->xMax = 60;
  handle->yMin = -1;
  handle->MoveTo(90, -5);
  EXPECT_EQ(handle->x, 60);
  EXPECT_EQ(handle->y, -1);
  // Comparisons with a value that is not a number are false, so a plain clamp would let it
  // through. It becomes the upper bound instead, and the result flags x as changed and y as not.
  float x = std::numeric_limits<float>::quiet_NaN(), y = 0;
  EXPECT_EQ(handle->Constrain(x, y, 0, 0), (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(x, 60);
  handle->xMax = kInfinity;
  handle->SetSelected(true);
  // A handle that cannot be seen must not stay selected, or a group drag would move it unnoticed.
  handle->SetVisible(false);
  EXPECT_FALSE(handle->selected);
}

}  // namespace
