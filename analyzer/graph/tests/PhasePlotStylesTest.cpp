// Phase plots: intensities, the segments kept and their order, the polar
// step rule, bins without a place, the line picture against each segment
// stroked, and scatter spots.

#include "analyzer/graph/PhasePlotStyles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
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

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;
constexpr float kPi = std::numbers::pi_v<float>;

struct Bin {
  float phase, coordinate, level;
};

class PhasePlotTest : public ::testing::Test {
 protected:
  // A 100 × 100 pane over -π..π horizontally and -1..1 vertically.
  PhasePlotTest() {
    pane_.PrepareBitmap({0, 0, 100, 100});
    pane_.SetSize(100, 100);
    pane_.xAxis.SetMinimum(-kPi);
    pane_.xAxis.SetMaximum(kPi);
    pane_.yAxis.SetMinimum(-1);
    pane_.yAxis.SetMaximum(1);
  }
  std::unique_ptr<GraphData> Bins(const std::vector<Bin>& bins) {
    std::vector<Point> points;
    std::vector<float> levels;
    for (const Bin& bin : bins) {
      points.push_back({bin.phase, bin.coordinate});
      levels.push_back(bin.level);
    }
    return graphtesting::PointSet(points, levels);
  }
  // What the style draws of `bins` on the whole pane.
  std::vector<Gdiplus::ARGB> Drawn(GraphPlotStyle& style, const std::vector<Bin>& bins) {
    return graphtesting::PreparedAndDrawn(style, pane_, *Bins(bins), 100, 100);
  }
  // The alpha of each of `rows` summed along it, as a share of 255: the
  // alpha of a line that crosses the row steeply.
  std::vector<double> RowAlphas(GraphPlotStyle& style, const std::vector<Bin>& bins, const std::vector<int>& rows) {
    const std::vector<Gdiplus::ARGB> drawn = Drawn(style, bins);
    std::vector<double> alphas;
    for (const int row : rows) {
      double sum = 0;
      for (int x = 0; x < 100; ++x) sum += static_cast<double>(drawn[static_cast<std::size_t>(row) * 100 + x] >> 24);
      alphas.push_back(sum / 255);
    }
    return alphas;
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

TEST_F(PhasePlotTest, IntensityRunsFromTheFloorToZeroDecibels) {
  PhaseLinePlot style(new SimpleColorMap({1, 1, 1, 1}), -60, 0.2f);
  const std::pair<float, double> cases[] = {{-60, 0}, {-90, 0}, {-30, 0.5}, {0, 1}, {6, 1}, {kNaN, 1}};
  for (auto [level, intensity] : cases) EXPECT_DOUBLE_EQ(style.Intensity(level), intensity) << level;
}

TEST_F(PhasePlotTest, LineSegmentsSkipWeakLevelsAndLargeSteps) {
  PhaseLinePlot style(new SimpleColorMap({1, 1, 1, 1}), -60, 0.2f);
  // Each segment spans ten rows: the row in its middle shows its alpha.
  const std::vector<Bin> bins = {
      {0.0f, 10, -60}, {0.1f, 20, -60},  // at the floor: never drawn
      {0.2f, 30, -30},                   // with the pair before: intensity 0.5
      {0.3f, 40, -54},                   // 0.5 again
      {0.4f, 50, 0},                     // 1
      {1.4f, 60, 0},                     // a step of 1 > 0.2π: cut
      {1.5f, 70, -48},                   // 1 with the previous
      {kNaN, 80, 0},                     // no coordinate: no segment either side
      {1.6f, 90, -57},
  };
  const std::vector<double> expected = {0, 0.5, 0.5, 1, 0, 1, 0, 0};
  const std::vector<double> drawn = RowAlphas(style, bins, {15, 25, 35, 45, 55, 65, 75, 85});
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(drawn[i], expected[i], 0.05) << "segment " << i;
}

TEST_F(PhasePlotTest, AStrongerSegmentLiesOverAWeakerOneWhicheverComesFirst) {
  // Phase π/100 runs down the middle of column 50; both segments cover it
  // from row 10 to row 50.
  constexpr float kColumn50 = kPi / 100;
  JetColorMap4 colours;
  const Gdiplus::ARGB strongest = Grandel::ToARGB(colours.ColorAt(1));
  ASSERT_NE(strongest, Grandel::ToARGB(colours.ColorAt(0.5f)));
  for (const float first : {0.0f, -30.0f}) {
    SCOPED_TRACE(first);
    PhaseLinePlot style(new JetColorMap4, -60, 0.2f);
    const std::vector<Bin> bins = {{kColumn50, 10, first}, {kColumn50, 50, -30}, {kColumn50, 10, -30 - first}};
    EXPECT_EQ(Drawn(style, bins)[30 * 100 + 50], strongest);
  }
}

TEST_F(PhasePlotTest, PolarStepsOfAlmostAFullTurnAreDrawnAndBinsWithoutPlaceAreNot) {
  PolarPhaseLinePlot style(new SimpleColorMap({1, 1, 1, 1}), -60, 0.2f);
  // The alpha of all the pane's rows: a segment of a radius of 0.6 or so
  // crosses thirty of them.
  std::vector<int> rows(100);
  std::iota(rows.begin(), rows.end(), 0);
  const auto lit = [&](const std::vector<Bin>& bins) {
    const std::vector<double> alphas = RowAlphas(style, bins, rows);
    return std::accumulate(alphas.begin(), alphas.end(), 0.0) > 5;
  };
  EXPECT_FALSE(lit({{0, 0.1f, 0}, {0.5f * kPi, 0.7f, 0}}));
  EXPECT_TRUE(lit({{0, 0.1f, 0}, {1.99f * kPi, 0.7f, 0}}));
  // A silent right input gives NaN phases, and bin 0 of a log radius lies
  // at minus infinity: neither has a place to draw a segment from.
  EXPECT_FALSE(lit({{kNaN, 0.1f, 0}, {kNaN, 0.7f, 0}}));
  EXPECT_FALSE(lit({{0, -kInfinity, 0}, {0, 0.7f, 0}}));
}

// Bins whose phase and row wander at random by less than the largest step
// drawn, at levels from beyond the floor to beyond 0 dB.
std::vector<Bin> WanderingBins(std::uint32_t count, float rows) {
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> step(-0.19f * kPi, 0.19f * kPi);
  std::uniform_real_distribution<float> rowStep(-rows / 8, rows / 8);
  std::uniform_real_distribution<float> level(-70, 3);
  std::vector<Bin> bins(count);
  Bin bin{0, rows / 2, 0};
  for (Bin& each : bins) {
    bin.phase = std::clamp(bin.phase + step(random), -kPi, kPi);
    bin.coordinate = std::clamp(bin.coordinate + rowStep(random), 0.0f, rows);
    bin.level = level(random);
    each = bin;
  }
  return bins;
}

TEST_F(PhasePlotTest, TheLinePictureShowsWhatStrokingEachSegmentShowed) {
  constexpr int kWidth = 400;
  constexpr int kHeight = 240;
  GraphPane pane(nullptr);
  pane.PrepareBitmap({0, 0, kWidth, kHeight});
  pane.SetSize(kWidth, kHeight);
  pane.xAxis.SetMinimum(-kPi);
  pane.xAxis.SetMaximum(kPi);
  for (const std::uint32_t count : {300u, 3000u}) {
    SCOPED_TRACE(count);
    const std::vector<Bin> bins = WanderingBins(count, kHeight);
    std::vector<Point> points;
    std::vector<float> levels;
    for (const Bin& bin : bins) {
      points.push_back({bin.phase, bin.coordinate});
      levels.push_back(bin.level);
    }
    std::unique_ptr<GraphData> data = graphtesting::PointSet(points, levels);
    PhaseLinePlot style(new JetColorMap4, -60, 0.2f);
    std::unique_ptr<GraphPlotStyleData> prepared = graphtesting::PreparedWhole(style, pane, *data);
    Grandel::testing::TestSurface ours(kWidth, kHeight);
    Grandel::DrawingContext context;
    context.SetGraphics(ours.graphics());
    style.Draw(context, &pane, data.get(), prepared.get());

    // Every step is drawn: each segment stroked on its own, weakest first.
    struct Stroke {
      std::size_t from;
      double intensity;
    };
    std::vector<Stroke> strokes;
    for (std::size_t i = 0; i + 1 < bins.size(); ++i) {
      const double intensity = std::max(style.Intensity(bins[i].level), style.Intensity(bins[i + 1].level));
      if (intensity >= 0.1) strokes.push_back({i, intensity});
    }
    std::stable_sort(strokes.begin(), strokes.end(),
                     [](const Stroke& a, const Stroke& b) { return a.intensity < b.intensity; });
    Grandel::testing::TestSurface theirs(kWidth, kHeight);
    context.SetGraphics(theirs.graphics());
    JetColorMap4 colours;
    const auto pixel = [&](const Bin& bin) { return Point{(bin.phase + kPi) / (2 * kPi) * kWidth, bin.coordinate}; };
    for (const Stroke& stroke : strokes) {
      Grandel::Path path;
      path.MoveTo(pixel(bins[stroke.from]));
      path.LineTo(pixel(bins[stroke.from + 1]));
      context.StrokePath(path, colours.ColorAt(static_cast<float>(stroke.intensity)), 1.0f);
    }
    const graphtesting::ColourComparison comparison = graphtesting::CompareColours(ours, theirs, kWidth, kHeight);
    // Measured: a mean of 3.4 levels, under 0.05 % of the pixels an eighth
    // apart. Segments laid weakest on top come to a mean of 14-39 and 11-32 %.
    EXPECT_LT(comparison.average, 6.0);
    EXPECT_LT(comparison.astray, 0.01);
  }
}

TEST_F(PhasePlotTest, ScatterSpotsKeepTheStrongestCentreAndFadeOutwards) {
  PhaseScatterPlot style(new SimpleColorMap({1, 1, 1, 1}), -60, 0.2f);
  // Phase 0 is column 50; the row is the coordinate itself.
  std::unique_ptr<GraphData> data = Bins({{0, 40, -30}, {0, 40, -45}, {0, 60, 0}, {0, 60.5f, -30}});
  const std::vector<Gdiplus::ARGB> drawn = graphtesting::PreparedAndDrawn(style, pane_, *data, 100, 100);
  auto alpha = [&drawn](int x, int y) { return static_cast<int>(drawn[static_cast<std::size_t>(y) * 100 + x] >> 24); };
  EXPECT_EQ(alpha(50, 40), 127);  // the weaker second point leaves it
  EXPECT_EQ(alpha(51, 40), 63);   // 127 × 0.5
  EXPECT_EQ(alpha(50, 38), 31);   // 63 × 0.5
  EXPECT_EQ(alpha(50, 43), 0);
  EXPECT_EQ(alpha(50, 60), 255);  // the weaker point on the same pixel leaves it
  EXPECT_EQ(alpha(50, 61), 255);  // and its arms cover nothing more opaque
}

TEST_F(PhasePlotTest, AScatterPictureOfNewBinsShowsNoneOfTheOldOnes) {
  // One kept style fed spots, then others, then none, then the first again:
  // each picture is that of a fresh style.
  const std::vector<std::vector<Bin>> blocks = {
      {{0, 40, -30}, {1, 20, 0}, {-3.1f, 1, -10}, {3.1f, 98, -50}},
      {{0.5f, 70, -5}, {0, 40, -59}},
      {},
      {{0, 40, -30}, {1, 20, 0}, {-3.1f, 1, -10}, {3.1f, 98, -50}},
  };
  auto drawn = [this](PhaseScatterPlot& style, const std::vector<Bin>& bins) {
    return graphtesting::PreparedAndDrawn(style, pane_, *Bins(bins), 100, 100);
  };
  PhaseScatterPlot kept(new JetColorMap4, -60, 0.2f);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    PhaseScatterPlot fresh(new JetColorMap4, -60, 0.2f);
    EXPECT_EQ(drawn(kept, blocks[i]), drawn(fresh, blocks[i]));
  }
}

// The spots of bins that move on by a block every preparation (phases and
// levels at random, a few beyond the floor and beyond 0 dB, coordinates
// across the pane), as the phase view's kept style draws them, over black
// and over white at full and at partial context alpha, folded into one
// FNV-1a digest.
std::uint64_t MovingSpotsDigest(PhaseScatterPlot& style, bool polar) {
  constexpr std::uint32_t kBins = 2000;
  constexpr std::uint32_t kBlock = 300;
  constexpr int kPreparations = 11;
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> phase(-kPi, kPi);
  std::uniform_real_distribution<float> level(-70, 3);
  std::vector<Bin> stream(kBins + kBlock * kPreparations);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = {phase(random), 0, level(random)};
  GraphPane pane(nullptr);
  std::uint64_t digest = graphtesting::kDigestStart;
  for (int preparation = 0; preparation < kPreparations; ++preparation) {
    const graphtesting::PixelSize size = graphtesting::PrepareGrowingPane(pane, preparation);
    pane.xAxis.SetMinimum(polar ? -1.1f : -kPi);
    pane.xAxis.SetMaximum(polar ? 1.1f : kPi);
    pane.yAxis.SetMinimum(-1.1f);
    pane.yAxis.SetMaximum(1.1f);
    const auto rows = static_cast<std::uint32_t>(size.height);
    std::vector<Point> points(kBins);
    std::vector<float> levels(kBins);
    for (std::uint32_t i = 0; i < kBins; ++i) {
      const Bin& bin = stream[kBlock * static_cast<std::uint32_t>(preparation) + i];
      // A radius from the centre outwards, or a pixel row from the top down.
      const float coordinate = polar ? static_cast<float>(i) / kBins : static_cast<float>(i * rows) / kBins;
      points[i] = {bin.phase, coordinate};
      levels[i] = bin.level;
    }
    std::unique_ptr<GraphData> data = graphtesting::PointSet(points, levels);
    std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, data.get()));
    digest = graphtesting::FoldDrawn(digest, style, pane, *data, *prepared, size.width, size.height, {1.0f, 0.6f});
  }
  return digest;
}

// The digests are those of the picture kept in straight alpha, which a draw
// premultiplied into a copy; a picture kept premultiplied must draw the same
// bytes.
TEST_F(PhasePlotTest, TheScatterPicturesOfMovingBinsKeepTheirBytes) {
  {
    SCOPED_TRACE("rectangular, in colour");
    PhaseScatterPlot style(new JetColorMap4, -60, 0.2f);
    EXPECT_EQ(MovingSpotsDigest(style, false), 0xff736d23a16bd13full);
  }
  {
    SCOPED_TRACE("polar, in a translucent colour");
    PolarPhaseScatterPlot style(new SimpleColorMap({0.2f, 1, 0.6f, 0.7f}), -50, 0.2f);
    EXPECT_EQ(MovingSpotsDigest(style, true), 0xacd4c9e05aab8b00ull);
  }
}

}  // namespace
