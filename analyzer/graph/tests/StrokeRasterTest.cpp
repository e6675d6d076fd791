// The oscilloscope trace rasterised by the kit shows what the drawing
// context's stroke of the same polyline shows: the same pixels lit, each
// within a few levels of the renderer's anti-aliasing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/tests/TestSignals.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 160;

using Signal = std::function<float(std::uint32_t)>;

struct Comparison {
  int lit = 0;          // pixels the stroke lights
  int litOnlyOne = 0;   // lit by one picture and not the other
  int faintest = 0;     // the strongest of those
  int largest = 0;      // the largest difference of a pixel's alpha
  double average = 0;   // the mean difference over the pixels either lights
};

class StrokeRasterTest : public ::testing::Test {
 protected:
  Comparison Compare(const Signal& signal, std::uint32_t samples, float width) {
    GraphPane pane(nullptr);
    pane.PrepareBitmap({0, 0, kWidth, kHeight});
    pane.SetSize(kWidth, kHeight);
    pane.xAxis.SetMaximum(static_cast<float>(samples - 1));
    pane.yAxis.SetMinimum(-1);
    pane.yAxis.SetMaximum(1);
    auto* data = new GraphData;
    data->FillLinear(0, static_cast<float>(samples - 1), samples, ConstantGraphDataFunc(0));
    for (std::uint32_t i = 0; i < samples; ++i) data->y[i] = signal(i);
    auto* style = new FastLineFunctionPlotStyle({1, 1, 1, 1}, width);
    pane.AddPlot(data, style);
    PlotEntry& entry = pane.plots.front();

    Grandel::testing::TestSurface raster(kWidth, kHeight);
    Grandel::testing::TestSurface stroke(kWidth, kHeight);
    Grandel::DrawingContext context;
    context.SetGraphics(raster.graphics());
    entry.style->Draw(context, &pane, data, entry.styleData.get());
    context.SetGraphics(stroke.graphics());
    context.StrokePath(dynamic_cast<CGPathPlotStyleData&>(*entry.styleData).path, {1, 1, 1, 1}, width);

    Comparison result;
    long total = 0;
    int either = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int ours = static_cast<int>(raster.Pixel(x, y) >> 24);
        const int theirs = static_cast<int>(stroke.Pixel(x, y) >> 24);
        result.lit += theirs != 0 ? 1 : 0;
        if (ours == 0 && theirs == 0) continue;
        ++either;
        if ((ours == 0) != (theirs == 0)) {
          ++result.litOnlyOne;
          result.faintest = std::max(result.faintest, ours + theirs);
        }
        const int difference = std::abs(ours - theirs);
        result.largest = std::max(result.largest, difference);
        total += difference;
      }
    }
    result.average = either == 0 ? 0 : static_cast<double>(total) / either;
    return result;
  }

  Grandel::UsesGdiPlus gdiplus_;
};


TEST_F(StrokeRasterTest, TheTraceLightsThePixelsTheStrokeLightsAtAlmostTheSameLevels) {
  struct Case {
    const char* name;
    Signal signal;
    std::uint32_t samples;
    float width;
  };
  const Case cases[] = {
      {"sine, ten samples a column", [](std::uint32_t i) { return 0.8f * std::sin(i * 0.021f); }, 3001, 1},
      {"sine, a sample every two columns",
       [](std::uint32_t i) { return 0.7f * std::sin(i * 2 * std::numbers::pi_v<float> / 37); }, 151, 1},
      {"noise, ten samples a column", graph_testing::Noise, 3001, 1},
      {"noise, one sample a column", graph_testing::Noise, 300, 1},
      {"square wave", [](std::uint32_t i) { return (i / 400) % 2 == 0 ? 0.6f : -0.6f; }, 3001, 1},
      {"silence", [](std::uint32_t) { return 0.0f; }, 3001, 1},
      {"sine, thin pen", [](std::uint32_t i) { return 0.5f * std::sin(i * 0.01f); }, 3001, 0.5f},
      {"sine, pen of 2.5", [](std::uint32_t i) { return 0.5f * std::sin(i * 0.01f); }, 3001, 2.5f},
  };
  for (const Case& c : cases) {
    const Comparison comparison = Compare(c.signal, c.samples, c.width);
    SCOPED_TRACE(c.name);
    EXPECT_GT(comparison.lit, 0);
    // An eighth of full strength at an edge pixel, a few levels on average.
    EXPECT_LE(comparison.largest, 32);
    EXPECT_LE(comparison.faintest, 32);
    EXPECT_LT(comparison.average, 8.0);
  }
}

}  // namespace
