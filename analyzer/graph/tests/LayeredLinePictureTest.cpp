// A picture of thin lines laid in layers: a segment laid as a layer of its
// own draws the bytes a layer holding only that segment draws, and what a
// picture shows changes only when the one built next is finished.

#include "analyzer/graph/LayeredLinePicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 80;

int MaximumAlpha(const std::vector<Gdiplus::ARGB>& pixels) {
  int largest = 0;
  for (const Gdiplus::ARGB pixel : pixels) largest = std::max(largest, static_cast<int>(pixel >> 24));
  return largest;
}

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
      layered.AddPolyline({from, to}, 0, 1);
      layered.EndLayer(colour);
      walked.AddSegmentLayer(from, to, colour);
      last = to;
    }
    layered.Finish();
    walked.Finish();
    EXPECT_EQ(DrawnPixels(walked), DrawnPixels(layered));
  }
}

TEST(LayeredLinePictureTest, APictureShowsWhatWasLastFinishedWhileTheNextIsBuilt) {
  Grandel::UsesGdiPlus gdiplus;
  const Color red{1, 0, 0, 1};
  const Color blue{0, 0, 1, 1};
  // The first picture: a red line across row 10, laid in parts.
  LayeredLinePicture picture;
  picture.Begin({kWidth, kHeight});
  const std::vector<Point> across = {{0, 10.5f}, {40, 10.5f}, {80, 10.5f}, {kWidth, 10.5f}};
  picture.AddPolyline(across, 0, 2);
  EXPECT_EQ(MaximumAlpha(DrawnPixels(picture)), 0) << "nothing finished yet";
  picture.AddPolyline(across, 2, 3);
  picture.EndLayer(red);
  picture.Finish();
  const std::vector<Gdiplus::ARGB> first = DrawnPixels(picture);
  for (const int x : {0, 60, kWidth - 1}) EXPECT_EQ(first[10 * kWidth + x], 0xFFFF0000u) << x;
  // The next one, of another size, shows only once finished, and holds
  // nothing of the first.
  picture.Begin({kWidth, kHeight / 2});
  picture.AddSegmentLayer({5.5f, 0}, {5.5f, 40}, blue);
  EXPECT_EQ(DrawnPixels(picture), first);
  picture.Finish();
  const std::vector<Gdiplus::ARGB> second = DrawnPixels(picture);
  EXPECT_EQ(second[10 * kWidth + 60], 0u);
  EXPECT_EQ(second[20 * kWidth + 5], 0xFF0000FFu);
  // A picture that takes over another's shows it until its own is finished.
  LayeredLinePicture next;
  next.ShowAsBefore(picture);
  EXPECT_EQ(DrawnPixels(next), second);
  next.Begin({kWidth, kHeight});
  next.Finish();
  EXPECT_EQ(MaximumAlpha(DrawnPixels(next)), 0);
}

}  // namespace
