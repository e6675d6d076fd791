// Curve, area and trace styles: the points their paths get, row limits,
// pixel centring, the trace's reduction to two vertices per column, and
// points that name no coordinate.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/tests/PathPoints.h"
#include "testing/FloatSpecials.h"

namespace {

using graphtesting::PositionsOf;

// Columns and rows through the axes' single-precision scales land within a
// few units of the last place of whole pixels.
void ExpectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected) {
  // Stops here when the counts differ, as the loop below indexes expected by the size of actual.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-3f) << "point " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-3f) << "point " << i;
  }
}

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;

class PlotStylesTest : public ::testing::Test {
 protected:
  // A 100 × 50 pane over 0..100 by 0..50: one value per pixel, rows downwards.
  PlotStylesTest() {
    pane_.PrepareBitmap({0, 0, 100, 50});
    pane_.SetSize(100, 50);
    pane_.xAxis.SetMaximum(100);
    // Only the maximums are set. The rows expected below come out as 50 - y, so a value of 10 lies
    // on row 40.
    pane_.yAxis.SetMaximum(50);
  }
  std::unique_ptr<GraphData> Points(const std::vector<Point>& points) { return graphtesting::PointSet(points); }
  // The path's positions are taken while the point set and prepared data still live. The cast to a
  // reference throws if a style prepares something other than a path.
  std::vector<Point> Prepared(GraphPlotStyle& style, const std::vector<Point>& points) {
    std::unique_ptr<GraphData> data = Points(points);
    std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane_, data.get()));
    return PositionsOf(dynamic_cast<CGPathPlotStyleData&>(*prepared).path);
  }

  // Declared before pane_, so it is constructed before the pane and destroyed after it.
  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

TEST_F(PlotStylesTest, CurvesClipRowsAPenWidthBeyondTheRangeOnlyWhenAsked) {
  struct Case {
    bool clip;
    std::vector<Point> points;
    std::vector<Point> expected;
  };
  // With a pen of 2, clipping holds rows within -2..52: 60 would be row -10 and becomes -2, -5
  // would be row 55 and becomes 52, and NaN goes to the lower limit. Unclipped, NaN ends at
  // 8388608.
  const Case cases[] = {
      {true, {{10, 60}, {20, -5}, {30, kNaN}}, {{10, -2}, {20, 52}, {30, 52}}},
      {false, {{10, 60}, {20, -5}, {30, kNaN}}, {{10, -10}, {20, 55}, {30, 8388608}}},
      {false, {{10, 10}}, {}},  // a start point alone draws nothing
  };
  for (const Case& c : cases) {
    LinePlotStyle style({1, 1, 1, 1}, 2, c.clip);
    SCOPED_TRACE(c.clip);
    ExpectPoints(Prepared(style, c.points), c.expected);
  }
}

TEST_F(PlotStylesTest, StraightLinesPutEveryPointOnAPixelCentre) {
  StraightLinePlotStyle style({1, 1, 1, 1}, 1, false);
  // The column centre moves on between 10.7 and 10.8, while row 50 - 29.1 = 20.9 still goes to
  // 20.5. The two points that coincide both stay.
  EXPECT_EQ(Prepared(style, {{10.3f, 29.1f}, {10.7f, 29.1f}, {10.8f, 29.1f}}),
            (std::vector<Point>{{10.5f, 20.5f}, {10.5f, 20.5f}, {11.5f, 20.5f}}));
}

TEST_F(PlotStylesTest, PointsWithoutACoordinateNeverEnterAPath) {
  LinePlotStyle line({1, 1, 1, 1}, 1, false);
  ExpectPoints(Prepared(line, {{kNaN, 10}, {10, 10}, {kNaN, 20}, {kInfinity, 20}, {20, 30}}),
               {{10, 40}, {8388608, 30}, {20, 20}});
  FilledToYPlotStyle area({1, 1, 1, 1}, 0);
  // Base 0 is row 50. The outline lacks its opening base vertex, which would stand at the first
  // point's NaN column, and ends on the base at column 20.
  ExpectPoints(Prepared(area, {{kNaN, 10}, {10, 10}, {20, kNaN}}), {{10, 40}, {20, 50}});
}

TEST_F(PlotStylesTest, AnAreaRunsFromTheBaseAlongTheCurveAndBack) {
  FilledToYPlotStyle area({1, 1, 1, 1}, 10);
  ExpectPoints(Prepared(area, {{10, 20}, {20, 30}}), {{10, 40}, {10, 30}, {20, 20}, {20, 40}});
}

TEST_F(PlotStylesTest, ATraceAddsTwoVerticesPerColumnInTheOrderItsExtremesCame) {
  FastLineFunctionPlotStyle trace({1, 1, 1, 1}, 1);
  // Column 10: rows 30 then 45 (smallest row first); column 11: rows 35, 20,
  // 25 (largest row first); columns 9 and 12: one sample each.
  const std::vector<Point> samples = {{9.4f, 10},  {10.0f, 20}, {10.2f, 5}, {10.6f, 15},
                                      {11.0f, 30}, {11.2f, 25}, {12.0f, 40}};
  // The path starts at the first sample's own 9.4, before column 9's vertex. 10.6 rounds into
  // column 11, and a column with one sample adds a single vertex.
  EXPECT_EQ(Prepared(trace, samples),
            (std::vector<Point>{{9.4f, 40}, {9, 40}, {10, 30}, {10, 45}, {11, 35}, {11, 20}, {12, 10}}));
}

TEST_F(PlotStylesTest, ATraceDrawsOneSampleLeftOfTheRangeAndNoneRightOfIt) {
  FastLineFunctionPlotStyle trace({1, 1, 1, 1}, 1);
  EXPECT_TRUE(Prepared(trace, {{110, 10}, {120, 10}}).empty());
  // Columns round half up and truncate toward zero: -10 lands on -9.
  EXPECT_EQ(Prepared(trace, {{-20, 10}, {-10, 20}}), (std::vector<Point>{{-10, 30}, {-9, 30}}));
  // The sample at 150 is dropped, not drawn towards, so the line ends at column 50.
  EXPECT_EQ(Prepared(trace, {{-10, 20}, {50, 20}, {150, 20}}), (std::vector<Point>{{-10, 30}, {-9, 30}, {50, 30}}));
}

TEST_F(PlotStylesTest, ATraceLeavesOutSamplesThatNameNoPixel) {
  FastLineFunctionPlotStyle trace({1, 1, 1, 1}, 1);
  // A NaN in either coordinate drops the sample, but 1e30 is kept with its row held at -8388607.
  // Start and column vertex coincide at 20 and appear once.
  EXPECT_EQ(Prepared(trace, {{kNaN, 10}, {10, kNaN}, {20, 1e30f}, {30, 10}}),
            (std::vector<Point>{{20, -8388607}, {30, 40}}));
}

TEST_F(PlotStylesTest, CurvesDrawThroughTheContext) {
  Grandel::testing::TestSurface surface(100, 50);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  // The raw pointer is kept because SetPlotStyle below finds the plot by it.
  GraphData* data = Points({{10.2f, 25}, {89.9f, 25}}).release();
  pane_.AddPlot(data, new StraightLinePlotStyle({1, 0, 0, 1}, 1, false));
  pane_.Draw(context);
  // Centred on 25.5, a pen of 1 covers pixel row 25 exactly, so the rows beside it must stay
  // black.
  EXPECT_EQ(surface.Pixel(50, 25), 0xFFFF0000u);
  EXPECT_EQ(surface.Pixel(50, 24), 0xFF000000u);
  EXPECT_EQ(surface.Pixel(50, 26), 0xFF000000u);
  pane_.SetPlotStyle(data, new LinePlotStyleNoPrecompute({0, 1, 0, 1}, 1, false), true);
  pane_.Draw(context);
  // Asks for some green, not full strength: a line left at 25.0 lies on the border between pixel
  // rows 24 and 25 and covers half of each.
  EXPECT_NE(surface.Pixel(50, 25) & 0x00FF00u, 0u);
}

}  // namespace
