// XY persistence: kept points, age buckets, decay, warp, tiny buckets as
// dots, and scatter points that name no pixel.

#include "analyzer/graph/PersistencePlotStyles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "analyzer/framework/ColorBytes.h"
#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/tests/ColourComparison.h"
#include "analyzer/graph/tests/PathPoints.h"
#include "analyzer/graph/tests/PreparedDrawing.h"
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
  // The alpha of the pixels the scatter picture of `points` lights, by pixel.
  std::vector<std::pair<Point, int>> Lit(XYScatterPlotWithPersistence& style, const std::vector<Point>& points) {
    std::unique_ptr<GraphData> data = Points(points);
    const std::vector<Gdiplus::ARGB> drawn = graphtesting::PreparedAndDrawn(style, pane_, *data, 100, 100);
    std::vector<std::pair<Point, int>> lit;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        const auto alpha = static_cast<int>(drawn[static_cast<std::size_t>(y) * 100 + x] >> 24);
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

TEST_F(PersistenceTest, AScatterPictureOfNewPointsShowsNoneOfTheOldOnesAsAFreshStyleWould) {
  std::minstd_rand random(3);
  std::uniform_real_distribution<float> value(-1.2f, 1.2f);
  auto scatter = [&](int count) {
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) points.push_back({value(random), value(random)});
    return points;
  };
  // Blocks of points, a few of them off the pane, as the same style keeps
  // its picture from one to the next; then a pane of another size.
  XYScatterPlotWithPersistence kept(new JetColorMap4, 300, 0.2f, 0);
  for (const std::vector<Point>& points : {scatter(300), scatter(300), scatter(40), scatter(0), scatter(300)}) {
    XYScatterPlotWithPersistence fresh(new JetColorMap4, 300, 0.2f, 0);
    EXPECT_EQ(Lit(kept, points), Lit(fresh, points)) << points.size() << " points";
  }
  const std::vector<Point> last = scatter(300);
  pane_.PrepareBitmap({0, 0, 60, 40});
  pane_.SetSize(60, 40);
  XYScatterPlotWithPersistence fresh(new JetColorMap4, 300, 0.2f, 0);
  const std::vector<std::pair<Point, int>> lit = Lit(kept, last);
  EXPECT_EQ(lit, Lit(fresh, last));
  ASSERT_FALSE(lit.empty());
  EXPECT_LT(lit.back().first.y, 40);
}

TEST_F(PersistenceTest, LineBucketsFollowAgeAndTinyBucketsBecomeDots) {
  // Ten points: the oldest starts nothing; point a lies alone in bucket 3a,
  // which shows as a dot two pixels a side in that bucket's colour.
  std::vector<Point> points;
  for (int i = 0; i < 10; ++i) points.push_back({-0.9f + 0.2f * i, 0});
  XYPlotWithPersistence style(new JetColorMap4, 100, 0, 0);
  std::unique_ptr<GraphData> data = Points(points);
  std::unique_ptr<GraphPlotStyleData> prepared = graphtesting::PreparedWhole(style, pane_, *data);
  Grandel::testing::TestSurface surface(100, 100);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  style.Draw(context, &pane_, data.get(), prepared.get());
  JetColorMap4 colours;
  for (int a = 1; a < 10; ++a) {
    SCOPED_TRACE(a);
    // Point a at column 5 + 10a, row 50: the dot covers 4 + 10a..5 + 10a.
    const Gdiplus::ARGB expected = Grandel::ToARGB(colours.ColorAt(static_cast<float>(3 * a + 1) / 30));
    for (int x : {4 + 10 * a, 5 + 10 * a}) {
      for (int y : {49, 50}) EXPECT_EQ(surface.Pixel(x, y), expected);
    }
    EXPECT_EQ(surface.Pixel(3 + 10 * a, 50), 0u);
    EXPECT_EQ(surface.Pixel(4 + 10 * a, 51), 0u);
  }
  EXPECT_EQ(surface.Pixel(5, 50), 0u) << "the oldest point";

  XYPlotWithPersistence none(new JetColorMap4, 0, 0, 0);
  std::unique_ptr<GraphPlotStyleData> empty = graphtesting::PreparedWhole(none, pane_, *data);
  Grandel::testing::TestSurface blank(100, 100);
  context.SetGraphics(blank.graphics());
  none.Draw(context, &pane_, data.get(), empty.get());
  EXPECT_EQ(blank.MaximumAlpha(), 0);
}

// A pane of width x height pixels over -1.1..1.1 on both axes, as the XY
// view's.
void FrameXYPane(GraphPane& pane, int width, int height) {
  pane.PrepareBitmap({0, 0, static_cast<float>(width), static_cast<float>(height)});
  pane.SetSize(static_cast<float>(width), static_cast<float>(height));
  for (GraphAxis* axis : {&pane.xAxis, &pane.yAxis}) {
    axis->SetMinimum(-1.1f);
    axis->SetMaximum(1.1f);
  }
}

// Each bucket's polyline stroked by the drawing context in its colour, oldest
// first, as the line view drew before it kept a picture.
void StrokeBuckets(Grandel::DrawingContext& context, const std::vector<Point>& pixels, ColorMap& colours, float decay) {
  constexpr int kBuckets = XYPlotWithPersistence::kBuckets;
  std::vector<std::unique_ptr<Grandel::Path>> paths(kBuckets);
  std::vector<Polyline> lines;
  for (auto& path : paths) {
    path = std::make_unique<Grandel::Path>();
    lines.emplace_back(*path);
  }
  for (std::size_t k = 1; k < pixels.size(); ++k) {
    const auto bucket =
        std::min(static_cast<int>(std::floor(static_cast<float>(k) / pixels.size() * kBuckets)), kBuckets - 1);
    lines[bucket].Add(pixels[k].x, pixels[k].y);
  }
  for (int b = 0; b < kBuckets; ++b) {
    context.StrokePath(*paths[b], colours.ColorAt(decay + (1 - decay) * static_cast<float>(b + 1) / kBuckets), 1.0f);
  }
}

TEST_F(PersistenceTest, TheLinePictureShowsWhatStrokingEachBucketShowed) {
  constexpr int kWidth = 400;
  constexpr int kHeight = 240;
  constexpr std::uint32_t kCount = 30000;
  GraphPane pane(nullptr);
  FrameXYPane(pane, kWidth, kHeight);
  struct Case {
    const char* what;
    std::function<Point(std::uint32_t)> signal;
    bool jet;
    float decay;
  };
  std::minstd_rand noise(45);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  const auto sine = [](double frequency, float amplitude) {
    return [=](std::uint32_t i) {
      const double t = 2 * std::numbers::pi * frequency * i / 48000;
      return Point{static_cast<float>(amplitude * std::sin(t)), static_cast<float>(amplitude * std::cos(t))};
    };
  };
  const Case cases[] = {
      {"997 Hz in colour", sine(997, 0.5f), true, 0},
      {"997 Hz in grey", sine(997, 0.5f), false, 0.5f},
      {"noise in colour",
       [&](std::uint32_t) {
         return Point{level(noise), level(noise)};
       },
       true, 0},
      {"a slow circle beyond the axes", sine(3, 1.3f), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Point> points(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) points[i] = c.signal(i);
    std::unique_ptr<GraphData> data = Points(points);
    const auto colours = [&]() -> std::unique_ptr<ColorMap> {
      if (c.jet) return std::make_unique<JetColorMap5>();
      return std::make_unique<SimpleColorMap>(Color{1, 1, 1, 1});
    };
    XYPlotWithPersistence style(colours().release(), kCount, c.decay, 0);
    std::unique_ptr<GraphPlotStyleData> prepared = graphtesting::PreparedWhole(style, pane, *data);
    Grandel::testing::TestSurface ours(kWidth, kHeight);
    Grandel::DrawingContext context;
    context.SetGraphics(ours.graphics());
    style.Draw(context, &pane, data.get(), prepared.get());

    std::vector<Point> pixels(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      pixels[i] = {(points[i].x + 1.1f) / 2.2f * kWidth, (1.1f - points[i].y) / 2.2f * kHeight};
    }
    Grandel::testing::TestSurface theirs(kWidth, kHeight);
    context.SetGraphics(theirs.graphics());
    StrokeBuckets(context, pixels, *colours(), c.decay);
    const graphtesting::ColourComparison comparison = graphtesting::CompareColours(ours, theirs, kWidth, kHeight);
    // Measured: a mean of 3-9 levels, 2-4 % of the pixels an eighth or more
    // apart (edges of passes that cross, and the tips of sharp mitred
    // joins in noise, which the picture does not draw).
    EXPECT_LT(comparison.average, 10.0);
    EXPECT_LT(comparison.astray, 0.05);
  }
}

// The picture of a trace that moves on by a block every preparation, as the
// XY view's kept style draws it, over black and over white (which together
// tell every pixel's colour and alpha) at each of the context's `alphas`,
// folded into one FNV-1a digest a case.
template <typename Style>
std::uint64_t MovingPictureDigest(Style& style, const std::function<Point(std::uint32_t)>& signal,
                                  std::initializer_list<float> alphas = {1.0f}) {
  constexpr std::uint32_t kPoints = 9000;
  constexpr std::uint32_t kBlock = 700;
  constexpr int kPreparations = 11;
  GraphPane pane(nullptr);
  std::uint64_t digest = graphtesting::kDigestStart;
  for (int preparation = 0; preparation < kPreparations; ++preparation) {
    const graphtesting::PixelSize size = graphtesting::PrepareGrowingPane(pane, preparation);
    for (GraphAxis* axis : {&pane.xAxis, &pane.yAxis}) {
      axis->SetMinimum(-1.1f);
      axis->SetMaximum(1.1f);
    }
    std::vector<Point> points(kPoints);
    for (std::uint32_t i = 0; i < kPoints; ++i)
      points[i] = signal(kBlock * static_cast<std::uint32_t>(preparation) + i);
    std::unique_ptr<GraphData> data = graphtesting::PointSet(points);
    std::unique_ptr<GraphPlotStyleData> prepared = graphtesting::PreparedWhole(style, pane, *data);
    digest = graphtesting::FoldDrawn(digest, style, pane, *data, *prepared, size.width, size.height, alphas);
  }
  return digest;
}

// The sines and the noise the moving pictures are drawn of.
std::function<Point(std::uint32_t)> XYSine(double frequency, double amplitude, double limit) {
  return [=](std::uint32_t i) {
    const double t = 2 * std::numbers::pi * frequency * i / 48000;
    const auto clip = [limit](double v) { return static_cast<float>(std::clamp(v, -limit, limit)); };
    return Point{clip(amplitude * std::sin(t)), clip(amplitude * std::sin(t - std::numbers::pi / 2))};
  };
}

std::function<Point(std::uint32_t)> XYNoise() {
  std::minstd_rand noise(45);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  auto points = std::make_shared<std::vector<Point>>(9000 + 11 * 700);
  for (Point& point : *points) point = {level(noise), level(noise)};
  return [points](std::uint32_t i) { return (*points)[i]; };
}

// The digests are those of the picture whose whole columns take their
// coverage from the walk's table, as it is built block after block; a change
// to how the picture is built must draw the same bytes.
TEST_F(PersistenceTest, TheLinePicturesOfMovingSignalsKeepTheirBytes) {
  struct Case {
    const char* what;
    std::function<Point(std::uint32_t)> signal;
    std::uint32_t length;
    float warp;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"997 Hz", XYSine(997, 0.5, 1), 6000, 0, 0xeae127df304ebc80ull},
      {"1 kHz, which repeats itself", XYSine(1000, 0.5, 1), 6000, 0, 0x8dda4ad8f66810efull},
      {"2 kHz", XYSine(2000, 0.7, 1), 6000, 0, 0x360acbd7d7a471a8ull},
      {"noise", XYNoise(), 6000, 0, 0xf4a099387d5eb541ull},
      {"silence",
       [](std::uint32_t) {
         return Point{0, 0};
       },
       6000, 0, 0x073c4d1bcd51c811ull},
      {"997 Hz clipped at full scale", XYSine(997, 1.6, 1), 6000, 0, 0xc9eed47d54324541ull},
      {"997 Hz beyond the axes", XYSine(997, 1.6, 2), 6000, 0, 0x64fb728a91d00a45ull},
      {"997 Hz, every point kept", XYSine(997, 0.5, 1), 100000, 0, 0x66140292bb47ed0dull},
      {"997 Hz warped", XYSine(997, 0.5, 1), 6000, 0.5f, 0x8cea7ca0e991ead9ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XYPlotWithPersistence style(new JetColorMap5, c.length, 0, c.warp);
    EXPECT_EQ(MovingPictureDigest(style, c.signal), c.digest);
  }
}

// Points as a view hands them over block after block, while a picture of
// 30000 noise points, more than a frame's worth at this size, is built.
TEST_F(PersistenceTest, PointsThatChangeWhileALinePictureIsBuiltWaitForTheNextOne) {
  constexpr int kWidth = 800;
  constexpr int kHeight = 500;
  GraphPane pane(nullptr);
  FrameXYPane(pane, kWidth, kHeight);
  const std::function<Point(std::uint32_t)> noise = XYNoise();
  const auto block = [&](std::uint32_t first) {
    std::vector<Point> points(30000);
    for (std::uint32_t i = 0; i < points.size(); ++i) points[i] = noise(first + i % 9000);
    return Points(points);
  };
  const std::unique_ptr<GraphData> first = block(0);
  const std::unique_ptr<GraphData> next = block(700);
  const auto drawn = [&](XYPlotWithPersistence& style, GraphData& data) {
    return graphtesting::PreparedAndDrawn(style, pane, data, kWidth, kHeight);
  };
  XYPlotWithPersistence style(new JetColorMap5, 30000, 0, 0);
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, first.get()));
  ASSERT_TRUE(style.Building()) << "a picture small enough for one go tells nothing here";
  // Prepared with the next points until whole, it shows the first.
  const std::vector<Gdiplus::ARGB> whole = drawn(style, *next);
  XYPlotWithPersistence fresh(new JetColorMap5, 30000, 0, 0);
  EXPECT_EQ(whole, drawn(fresh, *first)) << "the picture the points began";
  XYPlotWithPersistence freshNext(new JetColorMap5, 30000, 0, 0);
  EXPECT_EQ(drawn(style, *next), drawn(freshNext, *next)) << "the next picture";
}

// The digests are those of the picture kept in straight alpha, which a draw
// premultiplied into a copy; a picture kept premultiplied must draw the same
// bytes, at full and at partial context alpha.
TEST_F(PersistenceTest, TheScatterPicturesOfMovingSignalsKeepTheirBytes) {
  struct Case {
    const char* what;
    std::function<Point(std::uint32_t)> signal;
    std::function<ColorMap*()> colours;
    std::uint32_t length;
    float decay, warp;
    std::uint64_t digest;
  };
  const auto jet = [] { return new JetColorMap4; };
  const auto translucent = [] { return new SimpleColorMap({1, 0.5f, 0.25f, 0.8f}); };
  const Case cases[] = {
      {"997 Hz", XYSine(997, 0.5, 1), jet, 6000, 0, 0, 0x96da0bb9257e5465ull},
      {"997 Hz in a translucent colour, decaying", XYSine(997, 0.5, 1), translucent, 6000, 0.3f, 0,
       0x0e4024747b0c5495ull},
      {"noise", XYNoise(), jet, 6000, 0, 0, 0x61a12f2efee20aedull},
      {"noise warped", XYNoise(), jet, 3000, 0.2f, 0.5f, 0x7d3ba24ea3d3548bull},
      {"997 Hz beyond the axes", XYSine(997, 1.6, 2), translucent, 9000, 0, 0, 0x50ddaf1892c50165ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XYScatterPlotWithPersistence style(c.colours(), c.length, c.decay, c.warp);
    EXPECT_EQ(MovingPictureDigest(style, c.signal, {1.0f, 0.6f}), c.digest);
  }
}

}  // namespace
