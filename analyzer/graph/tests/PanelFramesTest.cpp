// Group frames and menu-button backgrounds: the outline's points, its
// openings, negative sizes, and the image's caps and tiles on a surface.

#include "analyzer/graph/PanelFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/tests/PathPoints.h"
#include "analyzer/graph/tests/SkinTesting.h"

namespace {

using graphtesting::FigureStarts;
using graphtesting::PathPoint;
using graphtesting::PointsOf;

bool Passes(const std::vector<PathPoint>& points, float x, float y) {
  return std::any_of(points.begin(), points.end(),
                     [x, y](const PathPoint& p) { return std::abs(p.x - x) < 1e-4f && std::abs(p.y - y) < 1e-4f; });
}

class PanelFramesTest : public ::testing::Test {
 protected:
  Grandel::UsesGdiPlus gdiplus_;
};

TEST_F(PanelFramesTest, ARoundedOutlineRunsClockwiseOnPixelCentresAroundItsOpening) {
  const Rect opening{30, 15, 20, 10};
  for (const Rect& outline : {Rect{10, 20, 100, 50}, Rect{110, 70, -100, -50}}) {
    const std::vector<PathPoint> points = PointsOf(*MakeRoundedRectPath(outline, opening, 6));
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(FigureStarts(points), (std::vector<PathPoint>{{51, 20.5f, Gdiplus::PathPointTypeStart}}));
    EXPECT_EQ(points.back(), (PathPoint{29, 20.5f, Gdiplus::PathPointTypeLine}));
    // Each corner's arc runs between the ends of the straight edges.
    const Point corners[] = {{104.5f, 20.5f}, {110.5f, 26.5f}, {110.5f, 64.5f}, {104.5f, 70.5f},
                             {16.5f, 70.5f},  {10.5f, 64.5f},  {10.5f, 26.5f},  {16.5f, 20.5f}};
    for (const Point& corner : corners) EXPECT_TRUE(Passes(points, corner.x, corner.y)) << corner.x << "," << corner.y;
  }
}

TEST_F(PanelFramesTest, AnOpeningThatDoesNotFitBetweenTheCornersGivesAnEmptyPath) {
  const Rect outline{10, 20, 100, 50};
  // Right of the opening plus the radius must stay within 110.5, its left
  // minus the radius at or right of 10.5.
  EXPECT_TRUE(PointsOf(*MakeRoundedRectPath(outline, {90, 15, 16, 10}, 6)).empty());
  EXPECT_FALSE(PointsOf(*MakeRoundedRectPath(outline, {90, 15, 14, 10}, 6)).empty());
  EXPECT_TRUE(PointsOf(*MakeRoundedRectPath(outline, {16, 15, 10, 10}, 6)).empty());
  EXPECT_FALSE(PointsOf(*MakeRoundedRectPath(outline, {16.5f, 15, 10, 10}, 6)).empty());
}

TEST_F(PanelFramesTest, AGroupFrameOpensOverEachOfItsTwoItems) {
  const Rect outline{10, 20, 100, 50};
  const Rect title{20, 14, 30, 12};
  const Rect control{70, 14, 20, 12};
  const std::vector<PathPoint> points = PointsOf(*MakeGroupFramePath(outline, title, control, 6));
  EXPECT_EQ(FigureStarts(points), (std::vector<PathPoint>{{91, 20.5f, Gdiplus::PathPointTypeStart},
                                                          {51, 20.5f, Gdiplus::PathPointTypeStart}}));
  EXPECT_EQ(points.back(), (PathPoint{69, 20.5f, Gdiplus::PathPointTypeLine}));
  // Without room for the outline, the line between the items stays.
  const std::vector<PathPoint> alone = PointsOf(*MakeGroupFramePath({10, 20, 30, 50}, title, control, 6));
  EXPECT_EQ(alone, (std::vector<PathPoint>{{51, 20.5f, Gdiplus::PathPointTypeStart},
                                           {69, 20.5f, Gdiplus::PathPointTypeLine}}));
}

TEST_F(PanelFramesTest, AGroupFrameIsStrokedInGreyLeavingTheOpeningsClear) {
  Grandel::testing::TestSurface surface(120, 80);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  DrawGroupFrame(context, {10, 20, 100, 50}, {20, 14, 30, 12}, {70, 14, 20, 12});
  EXPECT_EQ(surface.Pixel(60, 20), 0xFFA8A8A8u);  // between the items
  EXPECT_EQ(surface.Pixel(30, 20), 0u);           // over the title
  EXPECT_EQ(surface.Pixel(80, 20), 0u);           // over the control
  EXPECT_EQ(surface.Pixel(10, 45), 0xFFA8A8A8u);  // left edge
  EXPECT_EQ(surface.InkBounds(), (Rect{10, 20, 101, 51}));
}

// A menu strip whose parts show in their own colours: left cap red, middle
// tile green, right cap blue; the columns between the tile and the cap are
// white and must never show.
class MenuButtonBackgroundTest : public ::testing::Test {
 protected:
  MenuButtonBackgroundTest() {
    skins_.WriteStrip("MenuLong", 82, 21, {{0, 5, 1, 0, 0}, {5, 65, 0, 1, 0}, {65, 67, 1, 1, 1}, {67, 82, 0, 0, 1}});
  }

  // The colour of each column of the drawn row as one letter.
  std::string Columns(float width) {
    Grandel::testing::TestSurface surface(210, 21);
    Grandel::DrawingContext context;
    context.SetGraphics(surface.graphics());
    Grandel::PngImageWin image("MenuLong");
    Grandel::View button;
    button.SetSize(width, 21);
    DrawMenuButtonBackground(context, button, image);
    std::string row;
    for (int x = 0; x < 210; ++x) {
      switch (surface.Pixel(x, 10)) {
        case 0xFFFF0000u:
          row += 'L';
          break;
        case 0xFF00FF00u:
          row += 'M';
          break;
        case 0xFF0000FFu:
          row += 'R';
          break;
        case 0u:
          row += '.';
          break;
        default:
          row += '?';
          break;
      }
    }
    return row;
  }

  graphtesting::TestSkins skins_;
};

TEST_F(MenuButtonBackgroundTest, CapsAndTilesCoverTheButtonWidth) {
  struct Case {
    float width;
    std::string row;
  };
  const Case cases[] = {
      // Tiles at 5, 65 and 125, the last ending at 185.
      {200, std::string(5, 'L') + std::string(180, 'M') + std::string(15, 'R') + std::string(10, '.')},
      {20, std::string(5, 'L') + std::string(15, 'R') + std::string(190, '.')},
  };
  for (const Case& c : cases) EXPECT_EQ(Columns(c.width), c.row) << c.width;
}

}  // namespace
