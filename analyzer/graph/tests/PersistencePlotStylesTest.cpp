// XY persistence: kept points, age buckets, decay, warp, tiny buckets as
// dots, and scatter points that name no pixel.

#include "analyzer/graph/PersistencePlotStyles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/tests/PathPoints.h"
#include "testing/FloatSpecials.h"

namespace {

using tessaro_testing::kNaN;

class PersistenceTest : public ::testing::Test {
 protected:
  // A 100 × 100 pane over -1..1 on both axes: value 0 at pixel 50.
  PersistenceTest() {
    pane_.PrepareBitmap({0, 0, 100, 100});
    pane_.SetSize(100, 100);
    for (GraphAxis* axis : {&pane_.xAxis, &pane_.yAxis}) {
      axis->SetMinimum(-1);
      axis->SetMaximum(1);
    }
  }
  std::unique_ptr<GraphData> Points(const std::vector<Point>& points) { return graphtesting::PointSet(points); }
  // The alpha bytes of the scatter bitmap that are set, by pixel.
  std::vector<std::pair<Point, int>> Lit(XYScatterPlotWithPersistence& style, const std::vector<Point>& points) {
    std::unique_ptr<GraphData> data = Points(points);
    std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane_, data.get()));
    const Bmp& bitmap = *dynamic_cast<BitmapStyleData&>(*prepared).bitmap;
    std::vector<std::pair<Point, int>> lit;
    for (std::uint32_t y = 0; y < bitmap.Height(); ++y) {
      for (std::uint32_t x = 0; x < bitmap.Width(); ++x) {
        const int alpha = bitmap.Pixels()[(y * bitmap.Width() + x) * 4 + 3];
        if (alpha != 0) lit.push_back({{static_cast<float>(x), static_cast<float>(y)}, alpha});
      }
    }
    return lit;
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

TEST_F(PersistenceTest, ScatterKeepsTheNewestPointsFaintestFirstAndWarpedTowardsTheOrigin) {
  struct Case {
    const char* what;
    std::uint32_t length;
    float decay, warp;
    std::vector<std::pair<Point, int>> lit;
  };
  const std::vector<Point> points = {{0.5f, 0}, {-0.5f, 0}};
  const Case cases[] = {
      // Without warp each point stays put; the older gets value 0, the newer 1/2.
      {"no warp", 10, 0, 0, {{{25, 50}, 127}}},
      // With warp 1 the oldest lies at a tenth of its value (value 0, unseen)
      // and the newer at 0.55 of it: -0.275 is column 36.
      {"warp 1", 10, 0, 1, {{{36, 50}, 127}}},
      // Decay 1 gives every point the full value.
      {"decay 1", 10, 1, 0, {{{25, 50}, 255}, {{75, 50}, 255}}},
      {"length 1 keeps the newest", 1, 0, 0, {}},
      {"length 0", 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    XYScatterPlotWithPersistence style(new SimpleColorMap({1, 1, 1, 1}), c.length, c.decay, c.warp);
    EXPECT_EQ(Lit(style, points), c.lit) << c.what;
  }
}

TEST_F(PersistenceTest, ScatterPointsThatNameNoPixelAreNotDrawn) {
  XYScatterPlotWithPersistence style(new SimpleColorMap({1, 1, 1, 1}), 10, 1, 0);
  // -1.01 maps to column -0.5, which truncates to 0; the rest name no pixel.
  const std::vector<std::pair<Point, int>> lit = Lit(style, {{kNaN, 0}, {1e30f, 0}, {1, 0}, {0, -1e30f}, {-1.01f, 0}});
  EXPECT_EQ(lit, (std::vector<std::pair<Point, int>>{{{0, 50}, 255}}));
}

TEST_F(PersistenceTest, LineBucketsFollowAgeAndTinyBucketsBecomeDots) {
  std::vector<Point> points;
  for (int i = 0; i < 10; ++i) points.push_back({-0.9f + 0.2f * i, 0});
  XYPlotWithPersistence style(new JetColorMap4, 100, 0, 0);
  std::unique_ptr<GraphData> data = Points(points);
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane_, data.get()));
  auto& buckets = dynamic_cast<PathVectorPlotStyleData&>(*prepared).paths;
  ASSERT_EQ(buckets.size(), 30u);
  // Ten points: the oldest starts nothing; point a lies in bucket 3a.
  for (int b = 0; b < 30; ++b) EXPECT_EQ(buckets[b] != nullptr, b % 3 == 0 && b > 0) << b;

  Grandel::testing::TestSurface surface(100, 100);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  style.Draw(context, &pane_, data.get(), prepared.get());
  // A one-point bucket is replaced by its bounding rectangle, and drawn.
  EXPECT_EQ(graphtesting::PointsOf(*buckets[3]).size(), 4u);
  EXPECT_GT(surface.MaximumAlpha(), 0);

  XYPlotWithPersistence none(new JetColorMap4, 0, 0, 0);
  std::unique_ptr<GraphPlotStyleData> empty(none.MakeStyleData(&pane_, data.get()));
  EXPECT_TRUE(dynamic_cast<PathVectorPlotStyleData&>(*empty).paths.empty());
}

}  // namespace
