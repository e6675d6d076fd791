// A trace rebuilt from new samples says whether it plots anything new; its
// owner repaints only then, so a rebuild that answers "unchanged" must draw
// exactly the pixels already shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/tests/TestSignals.h"

namespace {

constexpr int kPaneWidth = 200;
constexpr int kPaneHeight = 100;
// Ten samples to a pixel column.
constexpr std::uint32_t kSamples = 2001;

using Signal = std::function<float(std::uint32_t)>;
using Change = std::function<void(float*)>;

float Sine(std::uint32_t i) { return 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * i / 137.0)); }
float Square(std::uint32_t i) { return (i / 250) % 2 == 0 ? 0.6f : -0.6f; }
using graph_testing::Noise;
float Spike(std::uint32_t i) { return i == 1234 ? 0.9f : 0.0f; }

class TraceRepaintTest : public ::testing::Test {
 protected:
  TraceRepaintTest() {
    pane_.PrepareBitmap({0, 0, kPaneWidth, kPaneHeight});
    pane_.SetSize(kPaneWidth, kPaneHeight);
    pane_.xAxis.SetMaximum(kSamples - 1);
    pane_.yAxis.SetMinimum(-1);
    pane_.yAxis.SetMaximum(1);
  }

  GraphData* Plot(const Signal& signal) {
    auto* data = new GraphData;
    data->FillLinear(0, kSamples - 1, kSamples, ConstantGraphDataFunc(0));
    for (std::uint32_t i = 0; i < kSamples; ++i) data->y[i] = signal(i);
    pane_.AddPlot(data, new FastLineFunctionPlotStyle({1, 1, 1, 1}, 1));
    return data;
  }

  std::vector<Gdiplus::ARGB> Pixels() {
    Grandel::testing::TestSurface surface(kPaneWidth, kPaneHeight);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    pane_.Draw(context);
    std::vector<Gdiplus::ARGB> pixels;
    for (int y = 0; y < kPaneHeight; ++y) {
      for (int x = 0; x < kPaneWidth; ++x) pixels.push_back(surface.Pixel(x, y));
    }
    return pixels;
  }

  Grandel::UsesGdiPlus gdiplus_;
  GraphPane pane_{nullptr};
};

TEST_F(TraceRepaintTest, ARebuildSaysUnchangedOnlyWhenItWouldDrawTheSamePixels) {
  struct SignalCase {
    const char* name;
    Signal signal;
  };
  struct ChangeCase {
    const char* name;
    Change change;
    // Whether the picture must move; the others must keep every pixel.
    bool moves;
  };
  const SignalCase signals[] = {{"sine", Sine}, {"square", Square}, {"noise", Noise}, {"spike", Spike}};
  const ChangeCase changes[] = {
      {"none", [](float*) {}, false},
      // Far below a pixel row, on a sample that is no column's extreme.
      {"nudge", [](float* y) { y[501] += 1e-7f; }, false},
      {"one sample to full scale", [](float* y) { y[777] = 1.0f; }, true},
      {"a column later", [](float* y) { std::copy_backward(y, y + kSamples - 10, y + kSamples); }, true},
  };
  for (const SignalCase& s : signals) {
    for (const ChangeCase& c : changes) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      pane_.plots.clear();
      GraphData* data = Plot(s.signal);
      const std::vector<Gdiplus::ARGB> before = Pixels();
      c.change(data->y.get());
      const bool changed = pane_.DataChanged(data);
      const std::vector<Gdiplus::ARGB> after = Pixels();
      EXPECT_EQ(changed, c.moves);
      EXPECT_EQ(after != before, c.moves);
    }
  }
}

TEST_F(TraceRepaintTest, ANewStyleOrHidingCountsAsAChange) {
  GraphData* data = Plot(Sine);
  EXPECT_FALSE(pane_.DataChanged(data));
  pane_.SetPlotStyle(data, new FastLineFunctionPlotStyle({1, 0, 0, 1}, 1), false);
  EXPECT_TRUE(pane_.DataChanged(data));
  EXPECT_FALSE(pane_.DataChanged(data));
  // Hidden, it draws nothing: a change from what was shown.
  pane_.SetPlotVisible(data, false);
  EXPECT_TRUE(pane_.DataChanged(data));
}

}  // namespace
