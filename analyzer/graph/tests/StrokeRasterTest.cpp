// The oscilloscope trace and the spectrum curve rasterised by the kit show
// what the drawing context's stroke of the same polyline shows: the same
// pixels lit, each within a few levels of the renderer's anti-aliasing. A
// picture kept premultiplied draws exactly what a straight one draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/graph/StrokePicture.h"
#include "analyzer/graph/StrokeRaster.h"
#include "analyzer/graph/tests/TestSignals.h"

namespace {

constexpr int kSurfaceWidth = 300;
constexpr int kSurfaceHeight = 160;

using Signal = std::function<float(std::uint32_t)>;

struct Comparison {
  int lit = 0;          // pixels the stroke lights
  int litOnlyOne = 0;   // lit by one picture and not the other
  int faintest = 0;     // the strongest of those
  int largest = 0;      // the largest difference of a pixel's alpha
  double average = 0;   // the mean difference over the pixels either lights
};

// Alpha of two pictures of the same stroke, pixel by pixel.
Comparison ComparePictures(const Grandel::testing::TestSurface& ours, const Grandel::testing::TestSurface& theirs) {
  Comparison result;
  long total = 0;
  int either = 0;
  for (int y = 0; y < kSurfaceHeight; ++y) {
    for (int x = 0; x < kSurfaceWidth; ++x) {
      const int raster = static_cast<int>(ours.Pixel(x, y) >> 24);
      const int stroke = static_cast<int>(theirs.Pixel(x, y) >> 24);
      result.lit += stroke != 0 ? 1 : 0;
      if (raster == 0 && stroke == 0) continue;
      ++either;
      if ((raster == 0) != (stroke == 0)) {
        ++result.litOnlyOne;
        result.faintest = std::max(result.faintest, raster + stroke);
      }
      const int difference = std::abs(raster - stroke);
      result.largest = std::max(result.largest, difference);
      total += difference;
    }
  }
  result.average = either == 0 ? 0 : static_cast<double>(total) / either;
  return result;
}

// An eighth of full strength at an edge pixel, a few levels on average.
void ExpectAlmostTheSame(const Comparison& comparison) {
  EXPECT_GT(comparison.lit, 0);
  EXPECT_LE(comparison.largest, 32);
  EXPECT_LE(comparison.faintest, 32);
  EXPECT_LT(comparison.average, 8.0);
}

class StrokeRasterTest : public ::testing::Test {
 protected:
  // The style's picture of `data` on `pane`, and the drawing context's stroke
  // of `path`.
  static Comparison Compare(GraphPane& pane, GraphData* data, GraphPlotStyle* style, const Grandel::Path& path,
                            float width) {
    pane.AddPlot(data, style);
    PlotEntry& entry = pane.plots.front();
    Grandel::testing::TestSurface raster(kSurfaceWidth, kSurfaceHeight);
    Grandel::testing::TestSurface stroke(kSurfaceWidth, kSurfaceHeight);
    Grandel::DrawingContext context;
    context.SetGraphics(raster.graphics());
    entry.style->Draw(context, &pane, data, entry.styleData.get());
    context.SetGraphics(stroke.graphics());
    context.StrokePath(path, {1, 1, 1, 1}, width);
    return ComparePictures(raster, stroke);
  }

  static void PreparePane(GraphPane& pane) {
    pane.PrepareBitmap({0, 0, kSurfaceWidth, kSurfaceHeight});
    pane.SetSize(kSurfaceWidth, kSurfaceHeight);
  }

  // The oscilloscope trace beside the stroke of its reduced polyline.
  Comparison CompareTrace(const Signal& signal, std::uint32_t samples, float width) {
    GraphPane pane(nullptr);
    PreparePane(pane);
    pane.xAxis.SetMaximum(static_cast<float>(samples - 1));
    pane.yAxis.SetMinimum(-1);
    pane.yAxis.SetMaximum(1);
    auto* data = new GraphData;
    data->FillLinear(0, static_cast<float>(samples - 1), samples, ConstantGraphDataFunc(0));
    for (std::uint32_t i = 0; i < samples; ++i) data->y[i] = signal(i);
    auto* style = new FastLineFunctionPlotStyle({1, 1, 1, 1}, width);
    std::unique_ptr<GraphPlotStyleData> prepared(style->MakeStyleData(&pane, data));
    return Compare(pane, data, style, dynamic_cast<CGPathPlotStyleData&>(*prepared).path, width);
  }

  // A spectrum curve on a log frequency axis (as many points as the
  // program's display bins, spaced as they are) beside the stroke of the
  // same polyline.
  Comparison CompareCurve(const Signal& level, float width) {
    constexpr std::uint32_t kPoints = 1536;
    GraphPane pane(nullptr);
    PreparePane(pane);
    pane.xAxis.SetMinimum(20);
    pane.xAxis.SetMaximum(24000);
    pane.SetXAxisScale(true);
    pane.yAxis.SetMinimum(-140);
    pane.yAxis.SetMaximum(10);
    auto* data = new GraphData;
    data->Resize(kPoints, 2);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
      data->x[i] = i < 512 ? (static_cast<float>(i) + 0.5f) * 2.93f
                           : 1500.0f * std::exp2(static_cast<float>(i - 512) / 256.0f);
      data->y[i] = level(i);
    }
    LinePlotStyle polyline({1, 1, 1, 1}, width, false);
    std::unique_ptr<GraphPlotStyleData> prepared(polyline.MakeStyleData(&pane, data));
    return Compare(pane, data, new LinePlotStyleNoPrecompute({1, 1, 1, 1}, width, false),
                   dynamic_cast<CGPathPlotStyleData&>(*prepared).path, width);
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
    SCOPED_TRACE(c.name);
    ExpectAlmostTheSame(CompareTrace(c.signal, c.samples, c.width));
  }
}

TEST_F(StrokeRasterTest, TheSpectrumCurveLightsThePixelsTheStrokeLightsAtAlmostTheSameLevels) {
  struct Case {
    const char* name;
    Signal level;
    float width;
  };
  const Case cases[] = {
      {"noise", [](std::uint32_t i) { return -60 + 25 * graph_testing::Noise(i); }, 1},
      {"a peak on a floor", [](std::uint32_t i) { return i == 340 ? -3.0f : -120 + 2 * graph_testing::Noise(i); }, 1},
      {"silence at the floor", [](std::uint32_t) { return -140.0f; }, 1},
      {"a slope, beyond the axis at both ends",
       [](std::uint32_t i) { return 40 - 0.12f * static_cast<float>(i); }, 1},
      {"noise, pen of 2", [](std::uint32_t i) { return -50 + 30 * graph_testing::Noise(i); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAlmostTheSame(CompareCurve(c.level, c.width));
  }
}

// Block after block of a moving trace, rasterised into a straight picture
// and a premultiplied one, each kept from block to block as the trace keeps
// its own, then drawn over an opaque backdrop: the drawn pixels are equal.
TEST_F(StrokeRasterTest, APremultipliedPictureOfAMovingTraceDrawsExactlyWhatAStraightOneDraws) {
  constexpr std::uint32_t kSamples = 3001;
  constexpr std::uint32_t kHop = 3200;
  struct Case {
    const char* name;
    std::function<float(std::uint32_t block, std::uint32_t i)> signal;
    float width;
    Color color;
  };
  const Case cases[] = {
      {"997 Hz at 48 kHz",
       [](std::uint32_t block, std::uint32_t i) {
         return 0.9f *
                std::sin(2 * std::numbers::pi_v<float> * 997 * static_cast<float>((block * kHop + i) % 48000) / 48000);
       },
       1,
       {0.3f, 1, 0.5f, 1}},
      {"noise",
       [](std::uint32_t block, std::uint32_t i) { return graph_testing::Noise(block * kHop + i); },
       1,
       {1, 0.8f, 0.1f, 0.7f}},
      {"noise, pen of 2.5, half the pane's swing",
       [](std::uint32_t block, std::uint32_t i) { return 0.5f * graph_testing::Noise(block * 7919 + i); },
       2.5f,
       {0.6f, 0.6f, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphPane pane(nullptr);
    PreparePane(pane);
    pane.xAxis.SetMaximum(static_cast<float>(kSamples - 1));
    pane.yAxis.SetMinimum(-1);
    pane.yAxis.SetMaximum(1);
    GraphData data;
    data.FillLinear(0, static_cast<float>(kSamples - 1), kSamples, ConstantGraphDataFunc(0));
    FastLineFunctionPlotStyle style(c.color, c.width);
    Bmp straight(kSurfaceWidth, kSurfaceHeight, BmpAlpha::kStraight);
    Bmp premultiplied(kSurfaceWidth, kSurfaceHeight, BmpAlpha::kPremultiplied);
    for (Bmp* bitmap : {&straight, &premultiplied}) std::memset(bitmap->Pixels(), 0, bitmap->ByteCount());
    StrokeRaster rasters[2];
    for (std::uint32_t block = 0; block < 8; ++block) {
      for (std::uint32_t i = 0; i < kSamples; ++i) data.y[i] = c.signal(block, i);
      std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, &data));
      const auto& points = dynamic_cast<PolylinePlotStyleData&>(*prepared).Points();
      const Rect written = rasters[0].Paint(points, c.width, c.color, straight);
      ASSERT_EQ(rasters[1].Paint(points, c.width, c.color, premultiplied), written) << "block " << block;
      for (const float alpha : {1.0f, 0.6f}) {
        Grandel::testing::TestSurface surfaces[2] = {{kSurfaceWidth, kSurfaceHeight}, {kSurfaceWidth, kSurfaceHeight}};
        Bmp* bitmaps[2] = {&straight, &premultiplied};
        for (int i = 0; i < 2; ++i) {
          Grandel::DrawingContext context;
          context.SetGraphics(surfaces[i].graphics());
          context.FillRect({0, 0, kSurfaceWidth, kSurfaceHeight}, {0.1f, 0.2f, 0.3f, 1});
          context.SetAlpha(alpha);
          bitmaps[i]->Draw(context, {0, 0, kSurfaceWidth, kSurfaceHeight}, {0, 0, kSurfaceWidth, kSurfaceHeight});
        }
        for (int y = 0; y < kSurfaceHeight; ++y) {
          for (int x = 0; x < kSurfaceWidth; ++x) {
            ASSERT_EQ(surfaces[1].Pixel(x, y), surfaces[0].Pixel(x, y))
                << "block " << block << ", alpha " << alpha << ", at " << x << "," << y;
          }
        }
      }
    }
  }
}

// A picture given the same stroke again keeps what it drew; given anything
// else (points, pen, colour, size) it shows that, as a fresh picture would.
TEST_F(StrokeRasterTest, AKeptPictureShowsWhatAFreshOneShowsForEveryStrokeItIsGiven) {
  struct Stroke {
    const char* name;
    std::vector<Point> points;
    float width;
    Color color;
    Size size;
  };
  const std::vector<Point> zigzag = {{10, 10}, {40, 120}, {70, 15}, {100, 140}, {250, 30}};
  std::vector<Point> moved = zigzag;
  moved[2].y += 0.25f;
  std::vector<Point> withNaN = zigzag;
  withNaN[3].x = std::numeric_limits<float>::quiet_NaN();
  const Color white{1, 1, 1, 1};
  const Size pane{kSurfaceWidth, kSurfaceHeight};
  const Stroke strokes[] = {
      {"a zigzag", zigzag, 1, white, pane},
      {"the same again", zigzag, 1, white, pane},
      {"a point moved a quarter pixel", moved, 1, white, pane},
      {"another colour", moved, 1, {1, 0.5f, 0, 0.8f}, pane},
      {"a wider pen", moved, 2, {1, 0.5f, 0, 0.8f}, pane},
      {"a smaller pane", moved, 2, {1, 0.5f, 0, 0.8f}, {200, 100}},
      {"the zigzag again", zigzag, 1, white, pane},
      {"a point that is not a number", withNaN, 1, white, pane},
      {"the same with it again", withNaN, 1, white, pane},
      {"one point less", {zigzag.begin(), zigzag.end() - 1}, 1, white, pane},
      {"no points", {}, 1, white, pane},
  };
  StrokePicture kept;
  for (const Stroke& stroke : strokes) {
    SCOPED_TRACE(stroke.name);
    StrokePicture fresh;
    Grandel::testing::TestSurface surfaces[2] = {{kSurfaceWidth, kSurfaceHeight}, {kSurfaceWidth, kSurfaceHeight}};
    StrokePicture* pictures[2] = {&kept, &fresh};
    for (int i = 0; i < 2; ++i) {
      pictures[i]->Paint(stroke.points, stroke.width, stroke.color, stroke.size);
      Grandel::DrawingContext context;
      context.SetGraphics(surfaces[i].graphics());
      pictures[i]->Draw(context);
    }
    for (int y = 0; y < kSurfaceHeight; ++y) {
      for (int x = 0; x < kSurfaceWidth; ++x) {
        ASSERT_EQ(surfaces[0].Pixel(x, y), surfaces[1].Pixel(x, y)) << x << "," << y;
      }
    }
  }
}

// The bytes a raster kept from block to block writes for a moving trace, in
// a straight and in a premultiplied picture, with the rectangles it answers,
// folded into one FNV-1a digest.
std::uint64_t MovingTraceDigest(const std::function<float(std::uint32_t block, std::uint32_t i)>& signal,
                                std::uint32_t samples, float width) {
  constexpr Color kColour{0.3f, 1, 0.5f, 0.8f};
  GraphPane pane(nullptr);
  pane.PrepareBitmap({0, 0, kSurfaceWidth, kSurfaceHeight});
  pane.SetSize(kSurfaceWidth, kSurfaceHeight);
  pane.xAxis.SetMaximum(static_cast<float>(samples - 1));
  pane.yAxis.SetMinimum(-1);
  pane.yAxis.SetMaximum(1);
  GraphData data;
  data.FillLinear(0, static_cast<float>(samples - 1), samples, ConstantGraphDataFunc(0));
  FastLineFunctionPlotStyle style(kColour, width);
  Bmp straight(kSurfaceWidth, kSurfaceHeight, BmpAlpha::kStraight);
  Bmp premultiplied(kSurfaceWidth, kSurfaceHeight, BmpAlpha::kPremultiplied);
  Bmp* bitmaps[2] = {&straight, &premultiplied};
  for (Bmp* bitmap : bitmaps) std::memset(bitmap->Pixels(), 0, bitmap->ByteCount());
  StrokeRaster rasters[2];
  std::uint64_t digest = 14695981039346656037ull;
  auto fold = [&digest](std::uint64_t value) { digest = (digest ^ value) * 1099511628211ull; };
  for (std::uint32_t block = 0; block < 8; ++block) {
    for (std::uint32_t i = 0; i < samples; ++i) data.y[i] = signal(block, i);
    std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, &data));
    const auto& points = dynamic_cast<PolylinePlotStyleData&>(*prepared).Points();
    for (int i = 0; i < 2; ++i) {
      const Rect written = rasters[i].Paint(points, width, kColour, *bitmaps[i]);
      for (const float side : {written.x, written.y, written.width, written.height}) {
        fold(static_cast<std::uint64_t>(side));
      }
      for (std::size_t byte = 0; byte < bitmaps[i]->ByteCount(); ++byte) fold(bitmaps[i]->Pixels()[byte]);
    }
  }
  return digest;
}

// The digests are those of the raster that worked out every sample row of
// a slanted piece on its own; a raster that covers a row of a steep piece at
// once, where all its sample rows reach the same samples, must write the
// same bytes.
TEST_F(StrokeRasterTest, TheRasterOfAMovingTraceKeepsItsBytes) {
  constexpr std::uint32_t kHop = 3200;
  const auto sine = [](float frequency, float amplitude) {
    return [=](std::uint32_t block, std::uint32_t i) {
      const auto phase = static_cast<float>((block * kHop + i) % 48000) / 48000;
      return amplitude * std::sin(2 * std::numbers::pi_v<float> * frequency * phase);
    };
  };
  const auto noise = [](float amplitude) {
    return [=](std::uint32_t block, std::uint32_t i) { return amplitude * graph_testing::Noise(block * kHop + i); };
  };
  struct Case {
    const char* name;
    std::function<float(std::uint32_t, std::uint32_t)> signal;
    std::uint32_t samples;
    float width;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"997 Hz, ten samples a column", sine(997, 0.9f), 3001, 1, 0x84f3d8b152a75f5cull},
      {"noise, ten samples a column", noise(1), 3001, 1, 0x7705d8ed5883a6d2ull},
      {"noise at half the swing, a pen of 2.5", noise(0.5f), 3001, 2.5f, 0x26bd5fa1019d1be8ull},
      {"noise, a sample every other column", noise(0.9f), 151, 1, 0x512ac08a028e26feull},
      {"noise beyond the pane", noise(1.5f), 3001, 1.5f, 0xbd6e7396fbbb05bcull},
      {"997 Hz, a sample every fourth column", sine(997, 0.9f), 76, 1, 0x71d4c2cd190214f0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MovingTraceDigest(c.signal, c.samples, c.width), c.digest);
  }
}

}  // namespace
