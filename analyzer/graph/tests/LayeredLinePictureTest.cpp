// A picture of thin lines laid in layers: a segment laid as a layer of its
// own draws the bytes a layer holding only that segment draws.

#include "analyzer/graph/LayeredLinePicture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 80;

std::vector<Gdiplus::ARGB> DrawnPixels(const LayeredLinePicture& picture) {
  Grandel::testing::TestSurface surface(kWidth, kHeight);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  picture.Draw(context);
  return surface.Pixels();
}

TEST(LayeredLinePictureTest, ASegmentLaidAsItsOwnLayerDrawsWhatALayerOfItAloneDraws) {
  Grandel::UsesGdiPlus gdiplus;
  // Segments in every direction, some reaching past the picture, some of no
  // length, some laid again over themselves; colours from faint to opaque,
  // so that later segments meet pixels earlier ones hide.
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> column(-20, kWidth + 20);
  std::uniform_real_distribution<float> row(-20, kHeight + 20);
  std::uniform_real_distribution<float> component(0, 1);
  LayeredLinePicture layered;
  LayeredLinePicture walked;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    layered.Begin({kWidth, kHeight});
    walked.Begin({kWidth, kHeight});
    Point last{0, 0};
    for (int i = 0; i < 300; ++i) {
      const Point from = i % 7 == 0 ? last : Point{column(random), row(random)};
      const Point to = i % 11 == 0 ? from : Point{column(random), row(random)};
      const Color colour{component(random), component(random), component(random), i % 3 == 0 ? 1 : component(random)};
      layered.AddPolyline({from, to});
      layered.EndLayer(colour);
      walked.AddSegmentLayer(from, to, colour);
      last = to;
    }
    EXPECT_EQ(DrawnPixels(walked), DrawnPixels(layered));
  }
}

}  // namespace
