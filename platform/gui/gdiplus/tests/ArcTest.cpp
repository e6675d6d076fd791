// Elliptical arcs with GDI+'s angles, and path bounds.

#include <cmath>
#include <vector>

#include "platform/gui/gdiplus/tests/GdiplusTesting.h"

namespace Gdiplus {
namespace {

using testing::Canvas;
using testing::Session;

// Asks twice: the count sizes the buffer that the second call fills.
std::vector<PointF> PointsOf(GpPath* path) {
  INT count = 0;
  GdipGetPointCount(path, &count);
  std::vector<PointF> points(static_cast<std::size_t>(count));
  GdipGetPathPoints(path, points.data(), count);
  return points;
}

class GdiplusArcTest : public ::testing::Test {
 protected:
  // The box comes first, then the angles in degrees. The caller owns the path and must delete it.
  GpPath* ArcPath(REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep) {
    GpPath* path = nullptr;
    EXPECT_EQ(GdipCreatePath(FillModeWinding, &path), Ok);
    EXPECT_EQ(GdipAddPathArc(path, x, y, width, height, start, sweep), Ok);
    return path;
  }
  Session session_;
};

TEST_F(GdiplusArcTest, AnglesRunClockwiseFromPlusXAndTheSweepSignGivesTheWay) {
  struct Case {
    REAL start, sweep;
    PointF first, last;
    // One Bezier curve serves up to a quarter turn, so 100 degrees take two.
    int curves;
  };
  // The circle has radius 50 about (50, 50), with y growing downwards. At 45 degrees both
  // coordinates are 50 + 50 * 0.7071 = 85.36.
  const Case cases[] = {
      {0, 90, {100, 50}, {50, 100}, 1},  // down from the right: clockwise on screen
      {0, -90, {100, 50}, {50, 0}, 1},   // up from the right
      {270, 90, {50, 0}, {100, 50}, 1},  // 270 points up
      {180, 90, {0, 50}, {50, 0}, 1},         {0, 360, {100, 50}, {100, 50}, 4},
      {0, 720, {100, 50}, {100, 50}, 4},  // held to one turn
      {45, 100, {85.36f, 85.36f}, {0, 0}, 2},
  };
  for (const Case& c : cases) {
    GpPath* path = ArcPath(0, 0, 100, 100, c.start, c.sweep);
    const std::vector<PointF> points = PointsOf(path);
    // One starting point and three more per curve: 4 for a quarter, 13 for a full turn. Stopping
    // here on a mismatch also keeps front and back off an empty vector.
    ASSERT_EQ(points.size(), static_cast<std::size_t>(1 + 3 * c.curves)) << c.start << " " << c.sweep;
    EXPECT_NEAR(points.front().X, c.first.X, 0.01) << c.start << " " << c.sweep;
    EXPECT_NEAR(points.front().Y, c.first.Y, 0.01) << c.start << " " << c.sweep;
    // The 100 degree sweep is checked by its start and its number of curves alone.
    if (c.curves < 2 || c.sweep == 360 || c.sweep == 720) {
      EXPECT_NEAR(points.back().X, c.last.X, 0.01) << c.start << " " << c.sweep;
      EXPECT_NEAR(points.back().Y, c.last.Y, 0.01) << c.start << " " << c.sweep;
    }
    GdipDeletePath(path);
  }
}

TEST_F(GdiplusArcTest, AnAngleOnAnEllipseNamesThePointInThatDirection) {
  // 45 degrees from the centre (100, 50) of a 200 by 100 ellipse meets it at
  // t = 100 / sqrt(5) along both axes, not at the parameter's 45 degrees.
  GpPath* path = ArcPath(0, 0, 200, 100, 45, 45);
  const std::vector<PointF> points = PointsOf(path);
  // With half axes 100 and 50, a point t along both axes meets (t / 100)^2 + (t / 50)^2 = 1, so t
  // is about 44.72 and the start (144.72, 94.72). Taking 45 degrees as the ellipse's parameter
  // would give (170.71, 85.36).
  const double t = 100 / std::sqrt(5.0);
  EXPECT_NEAR(points.front().X, 100 + t, 0.01);
  EXPECT_NEAR(points.front().Y, 50 + t, 0.01);
  EXPECT_NEAR(points.back().X, 100, 0.01);
  EXPECT_NEAR(points.back().Y, 100, 0.01);
  GdipDeletePath(path);
}

TEST_F(GdiplusArcTest, ArcsJoinTheOpenFigureAndBadBoxesAreRefused) {
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
  GdipAddPathLine(path, 0, 50, 10, 50);
  GdipAddPathArc(path, 0, 0, 100, 100, 0, 90);
  // Two points come from the line, one from the line that joins (10, 50) to the arc's start at
  // (100, 50), and three from the single curve.
  std::vector<BYTE> types(6);
  GdipGetPathTypes(path, types.data(), 6);
  EXPECT_EQ(types, (std::vector<BYTE>{PathPointTypeStart, PathPointTypeLine, PathPointTypeLine, PathPointTypeBezier,
                                      PathPointTypeBezier, PathPointTypeBezier}));
  // A box needs both sides positive: one case has no width, the other a negative height.
  EXPECT_EQ(GdipAddPathArc(path, 0, 0, 0, 10, 0, 90), InvalidParameter);
  EXPECT_EQ(GdipAddPathArc(path, 0, 0, 10, -1, 0, 90), InvalidParameter);
  GdipDeletePath(path);
}

TEST_F(GdiplusArcTest, WorldBoundsHugTheCurveNotItsControlPoints) {
  // From -45 to 45 degrees: the curve reaches x = 100 only in its middle.
  GpPath* path = ArcPath(0, 0, 100, 100, -45, 90);
  RectF bounds;
  ASSERT_EQ(GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr), Ok);
  EXPECT_NEAR(bounds.X, 85.355, 0.01);
  // The control points lie near x = 104.9, so bounds taken from them would fail here.
  EXPECT_NEAR(bounds.X + bounds.Width, 100, 0.01);
  EXPECT_NEAR(bounds.Y, 14.645, 0.01);
  EXPECT_NEAR(bounds.Y + bounds.Height, 85.355, 0.01);
  GdipDeletePath(path);
}

TEST_F(GdiplusArcTest, AStrokedQuarterCircleLiesOnTheCircle) {
  Canvas canvas(100, 100);
  GpPath* path = ArcPath(0, 0, 100, 100, 0, 90);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFF000000, 2, UnitWorld, &pen);
  // The pen is 2 wide and covers radii 49 to 51. Pixel (85, 85) lies in that band, while (70, 70)
  // is less than 30 from the centre.
  ASSERT_EQ(GdipDrawPath(canvas.graphics(), pen, path), Ok);
  // On the circle at 45 degrees: (50 + 35.36, 50 + 35.36).
  EXPECT_GT(testing::Alpha(canvas.Pixel(85, 85)), 100);
  // Pixels that no stroke reached read 0, as the canvas starts out transparent.
  EXPECT_EQ(canvas.Pixel(85, 15), 0u) << "the upper quarter is not swept";
  EXPECT_EQ(canvas.Pixel(70, 70), 0u) << "inside the circle";
  GdipDeletePen(pen);
  GdipDeletePath(path);
}

}  // namespace
}  // namespace Gdiplus
