// Rulers: their grip at the pane's edges, drags that move the partner and
// report the span smaller first, never a selection; the pairs of the scope
// view's two panes and of the XY view's one.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/RulerPairs.h"

namespace {

// A 400 × 200 pane over -3000..3000 samples and levels -1..1.
void Frame(GraphPane& pane) {
  pane.PrepareBitmap({0, 0, 400, 200});
  pane.SetSize(400, 200);
  pane.xAxis.SetMinimum(-3000);
  pane.xAxis.SetMaximum(3000);
  pane.yAxis.SetMinimum(-1);
  pane.yAxis.SetMaximum(1);
}

// The 6000 samples lie over 400 pixels, 15 samples each. Dragged positions are checked to this
// tolerance, since the mouse works in pixels.
constexpr float kOnePixel = 6000.0f / 400;

// Maps a sample time to a pane column: -3000 gives 0, 0 gives 200 and 3000 gives 400.
float PixelOf(float samples) { return (samples + 3000) / 6000 * 400; }

// A view's part: the pairs follow every drag, the readout records.
class Owner : public GraphControlPointListener, public ScopeRulerReadout {
 public:
  void ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) override {
    // Counts only the moves the pane's handles report. Follow brings the partner along without a
    // second call here, so one MoveTo gives one move.
    ++moves;
    pairs.Follow(handle, this);
  }
  void RulersChanged(float low, float high) override { heard.emplace_back(low, high); }

  // Follow gets this owner as its readout too, so listener and readout are one object and both
  // recordings belong to the same move.
  RulerPairs pairs;
  int moves = 0;
  std::vector<std::pair<float, float>> heard;
};

class Rulers : public ::testing::Test {
 protected:
  Rulers() {
    Frame(upper_);
    Frame(lower_);
  }
  void Drag(GraphPane& pane, float from, float to) {
    // A ruler's grip covers the pane's whole height, so any row would do. The press must start at
    // the ruler's present place, or nothing is grabbed.
    pane.MouseDown({PixelOf(from), 100}, 0, false);
    pane.MouseDragged({PixelOf(to), 100}, 0);
    pane.MouseUp(0);
  }
  std::vector<float> Places() const {
    std::vector<float> places;
    // The order is upper 1, upper 2, lower 1, lower 2, so partners are two places apart.
    for (std::size_t i = 0; i < RulerPairs::kCount; ++i) places.push_back(owner_.pairs.Ruler(i)->x);
    return places;
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane upper_{nullptr};
  GraphPane lower_{nullptr};
  // Declared after the panes, so the owner and its pairs are destroyed before the panes they refer
  // to.
  Owner owner_;
};

TEST_F(Rulers, StartShownAtTheirPlacesWithoutAReport) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  ASSERT_TRUE(owner_.pairs.Complete());
  EXPECT_EQ(Places(), (std::vector<float>{-1000, 1000, -1000, 1000}));
  EXPECT_EQ(upper_.controlPoints.size(), 2u);
  EXPECT_EQ(lower_.controlPoints.size(), 2u);
  for (std::size_t i = 0; i < RulerPairs::kCount; ++i) {
    const RulerControlPoint* ruler = owner_.pairs.Ruler(i);
    EXPECT_TRUE(ruler->visible);
    EXPECT_EQ(ruler->y, 0);
    // Rulers may go far beyond the visible -3000..3000; their bounds are the ends of the trace,
    // not those of the axis.
    EXPECT_EQ(ruler->xMin, -44100);
    EXPECT_EQ(ruler->xMax, 44100);
  }
  EXPECT_EQ(owner_.moves, 0);
  EXPECT_TRUE(owner_.heard.empty());
}

TEST_F(Rulers, HaveAFullGripAtThePanesEdges) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  RulerControlPoint* ruler = owner_.pairs.Ruler(0);
  // The grip is 4 pixels wide and starts 1.5 left of the ruler's column: time 0 is column 200, so
  // it covers 198.5 to 202.5. At the pane's edges it reaches outside and is not cut off.
  const struct {
    float x;
    Rect grip;
  } cases[] = {{-3000, {-1.5f, 0, 4, 200}}, {3000, {398.5f, 0, 4, 200}}, {0, {198.5f, 0, 4, 200}}};
  for (const auto& c : cases) {
    ruler->SetX(c.x);
    EXPECT_EQ(ruler->GetHitRect(), c.grip) << c.x;
    EXPECT_TRUE(ruler->HitTest({c.grip.x, 0})) << "edges included";
    EXPECT_TRUE(ruler->HitTest({c.grip.x + 4, 200}));
    EXPECT_FALSE(ruler->HitTest({c.grip.x - 0.1f, 100}));
    EXPECT_FALSE(ruler->HitTest({c.grip.x + 4.1f, 100}));
  }
}

TEST_F(Rulers, DraggedTakeTheirPartnerAlongAndAreNeverSelected) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  // Ruler 2 passes ruler 1, which still stands at -1000. The report therefore has to name ruler 2
  // first, although it is the second of its pair.
  Drag(upper_, 1000, -2000);
  EXPECT_NEAR(owner_.pairs.Ruler(1)->x, -2000, kOnePixel);
  EXPECT_EQ(owner_.pairs.Ruler(3)->x, owner_.pairs.Ruler(1)->x) << "lower ruler 2 follows";
  ASSERT_FALSE(owner_.heard.empty());
  EXPECT_EQ(owner_.heard.back().first, owner_.pairs.Ruler(1)->x) << "smaller first";
  EXPECT_EQ(owner_.heard.back().second, -1000);
  for (std::size_t i = 0; i < RulerPairs::kCount; ++i) EXPECT_FALSE(owner_.pairs.Ruler(i)->selected);
  EXPECT_TRUE(upper_.selection.empty());

  // Dragging from the lower pane must work the same way. Ruler 1 goes to about 2500 and becomes
  // the upper end of the span.
  Drag(lower_, -1000, 2500);
  EXPECT_NEAR(owner_.pairs.Ruler(0)->x, 2500, kOnePixel) << "upper ruler 1 follows its lower partner";
  EXPECT_EQ(owner_.heard.back().second, owner_.pairs.Ruler(0)->x);
}

TEST_F(Rulers, ReportEvenAMoveThatChangesNothing) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  // The ruler already stands at -1000; the listener is still called and the readout still gets the
  // span.
  owner_.pairs.Ruler(0)->MoveTo(-1000, 0);
  EXPECT_EQ(owner_.moves, 1);
  EXPECT_EQ(owner_.heard, (std::vector<std::pair<float, float>>{{-1000, 1000}}));
  // The time is held at the lower bound of -44100, and the level is ignored: a ruler stays at 0.
  owner_.pairs.Ruler(0)->MoveTo(-50000, 0.5f);
  EXPECT_EQ(owner_.pairs.Ruler(0)->x, -44100) << "within the trace arrays";
  EXPECT_EQ(owner_.pairs.Ruler(0)->y, 0);
}

TEST_F(Rulers, ArePlacedInTheirOrderAndTellNobody) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  owner_.pairs.Place(-10, 20);
  EXPECT_EQ(Places(), (std::vector<float>{-10, 20, -10, 20}));
  owner_.pairs.Ruler(0)->SetX(500);  // ruler 1 now right of ruler 2
  // The smaller value goes to whichever ruler is further left at the moment. Only the upper pair
  // has been crossed by the SetX above, yet the lower pair is swapped as well, so the upper pair
  // decides for both.
  owner_.pairs.Place(-10, 20);
  EXPECT_EQ(Places(), (std::vector<float>{20, -10, 20, -10}));
  EXPECT_EQ(owner_.moves, 0);
  EXPECT_TRUE(owner_.heard.empty());
}

TEST_F(Rulers, ShownAndHiddenTogether) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  owner_.pairs.Show(false);
  for (std::size_t i = 0; i < RulerPairs::kCount; ++i) EXPECT_FALSE(owner_.pairs.Ruler(i)->visible);
  upper_.MouseDown({PixelOf(-1000), 100}, 0, false);
  EXPECT_EQ(upper_.grabbed, nullptr) << "a hidden ruler cannot be grabbed";
  // Ends the press before the rulers are shown again, so that it leaves nothing behind in the
  // pane.
  upper_.MouseUp(0);
  owner_.pairs.Show(true);
  for (std::size_t i = 0; i < RulerPairs::kCount; ++i) EXPECT_TRUE(owner_.pairs.Ruler(i)->visible);
}

TEST_F(Rulers, OnOnePanePairTheFirstWithTheThirdAndTheSecondWithTheFourth) {
  owner_.pairs.Create(&upper_, &upper_, &owner_);
  EXPECT_EQ(upper_.controlPoints.size(), 4u);
  // Moving the third ruler takes the first along and leaves the second at 1000, so the pairing
  // goes by index and not by pane.
  owner_.pairs.Ruler(2)->MoveTo(300, 0);
  EXPECT_EQ(owner_.pairs.Ruler(0)->x, 300);
  EXPECT_EQ(owner_.pairs.Ruler(1)->x, 1000);
  owner_.pairs.Ruler(1)->MoveTo(-700, 0);
  EXPECT_EQ(owner_.pairs.Ruler(3)->x, -700);
  // Ruler 2 is now at -700 and ruler 1 at 300: the report is sorted by place.
  EXPECT_EQ(owner_.heard.back(), (std::pair<float, float>{-700, 300}));
}

TEST_F(Rulers, AMissingRulerOrAStrangeHandleChangesNothing) {
  // Pairs on which Create was never called hold no rulers, so each call has to cope with four
  // missing ones.
  RulerPairs empty;
  empty.Place(1, 2);
  empty.Show(false);
  empty.Follow(nullptr, &owner_);
  EXPECT_FALSE(empty.Complete());
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  // Lives on the same pane as the real rulers but is none of the four, so Follow must neither move
  // a ruler nor report.
  RulerControlPoint stranger(&upper_);
  owner_.pairs.Follow(&stranger, &owner_);
  EXPECT_TRUE(owner_.heard.empty());
}

TEST_F(Rulers, DrawALineAcrossTheLevelRangeAtTheirColumn) {
  owner_.pairs.Create(&upper_, &lower_, &owner_);
  owner_.pairs.Ruler(0)->SetX(0);
  Grandel::testing::TestSurface surface(400, 200);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  owner_.pairs.Ruler(0)->Draw(context);
  // Time 0 falls on column 200 of 400; the line is one pixel wide and runs over all 200 rows.
  EXPECT_EQ(surface.InkBounds(), (Rect{200, 0, 1, 200}));
}

}  // namespace
