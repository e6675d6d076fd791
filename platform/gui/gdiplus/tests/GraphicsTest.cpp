// Graphics settings, clips, saved states, fills and strokes, by pixels.

#include <vector>

#include "platform/gui/gdiplus/tests/GdiplusTesting.h"

namespace Gdiplus {
namespace {

using testing::Alpha;
using testing::Canvas;
using testing::Red;
using testing::Session;

class GdiplusGraphicsTest : public ::testing::Test {
 protected:
  // As a fixture member the session outlives the canvases, paths and brushes a test body makes.
  Session session_;
};

// With the half offset pixel x spans x to x + 1, so a rectangle from 1 to 3 covers pixels 1 and 2
// in full and its neighbours not at all.
TEST_F(GdiplusGraphicsTest, HalfPixelOffsetPutsWholeRectanglesOnWholePixels) {
  Canvas half(4, 1);
  half.Fill(0xFFFF0000, 1, 0, 2, 1);
  EXPECT_EQ(half.Pixel(0, 0), 0u);
  EXPECT_EQ(half.Pixel(1, 0), 0xFFFF0000u);
  EXPECT_EQ(half.Pixel(2, 0), 0xFFFF0000u);
  EXPECT_EQ(half.Pixel(3, 0), 0u);

  // Without the offset pixel centres sit on whole coordinates, so the same
  // rectangle covers half of its edge pixels.
  Canvas whole(4, 3);
  // Pixel x now spans x - 0.5 to x + 0.5: the rectangle from 1 to 3 takes half of pixel 1, all of
  // 2 and half of 3, and half of 255 is about 128. Row 1 is read because it lies fully inside the
  // height, so just the horizontal coverage shows.
  GdipSetPixelOffsetMode(whole.graphics(), PixelOffsetModeNone);
  whole.Fill(0xFFFF0000, 1, 0, 2, 3);
  EXPECT_NEAR(Alpha(whole.Pixel(1, 1)), 128, 1);
  EXPECT_EQ(Alpha(whole.Pixel(2, 1)), 255);
  EXPECT_NEAR(Alpha(whole.Pixel(3, 1)), 128, 1);
}

TEST_F(GdiplusGraphicsTest, SourceCopyReplacesWhereSourceOverBlends) {
  Canvas canvas(2, 1);
  canvas.Fill(0xFFFFFFFF, 0, 0, 2, 1);
  // Alpha 0x80 is 128, so the white below keeps 127 of 255 parts: green ends near 127 while red
  // stays 255.
  canvas.Fill(0x80FF0000, 0, 0, 1, 1);
  // The mode affects later fills only. Pixel 0 keeps its blend, and pixel 1 takes the source as it
  // is, alpha 0x80 included, although white lay there.
  ASSERT_EQ(GdipSetCompositingMode(canvas.graphics(), CompositingModeSourceCopy), Ok);
  canvas.Fill(0x80FF0000, 1, 0, 1, 1);
  const ARGB over = canvas.Pixel(0, 0);
  EXPECT_EQ(Alpha(over), 255);
  EXPECT_EQ(Red(over), 255);
  EXPECT_NEAR(testing::Green(over), 127, 1);
  const ARGB copied = canvas.Pixel(1, 0);
  EXPECT_EQ(Alpha(copied), 0x80);
  EXPECT_EQ(Red(copied), 255);
}

TEST_F(GdiplusGraphicsTest, SettingsOutsideTheirRangeAreRefused) {
  Canvas canvas(1, 1);
  GpGraphics* g = canvas.graphics();
  struct Case {
    const char* what;
    Status status;
    Status expected;
  };
  // The calls run row by row while the table is built, so the loop below merely compares stored
  // results. The refused 7 and 2 are each one past the last enumerator of their type.
  const Case cases[] = {
      {"text contrast 1400", GdipSetTextContrast(g, 1400), InvalidParameter},
      {"text contrast 12", GdipSetTextContrast(g, 12), Ok},
      {"page unit 7", GdipSetPageUnit(g, static_cast<Unit>(7)), InvalidParameter},
      {"compositing 2", GdipSetCompositingMode(g, static_cast<CompositingMode>(2)), InvalidParameter},
      {"text hint anti-alias", GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias), Ok},
      {"rendering origin", GdipSetRenderingOrigin(g, 0, 0), Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
}

TEST_F(GdiplusGraphicsTest, ClipsIntersectReplaceAndResetAndClearStaysInside) {
  Canvas canvas(10, 1);
  GpGraphics* g = canvas.graphics();
  ASSERT_EQ(GdipSetClipRect(g, 2, 0, 6, 1, CombineModeReplace), Ok);
  // The first clip spans x 2 to 8 and this one 4 to 10. Their intersection, 4 to 8, lets the clear
  // paint pixels 4 to 7.
  ASSERT_EQ(GdipSetClipRect(g, 4, 0, 6, 1, CombineModeIntersect), Ok);
  ASSERT_EQ(GdipGraphicsClear(g, 0xFF00FF00), Ok);
  std::vector<bool> painted;
  for (int x = 0; x < 10; ++x) painted.push_back(canvas.Pixel(x, 0) != 0);
  EXPECT_EQ(painted, (std::vector<bool>{false, false, false, false, true, true, true, true, false, false}));

  // One pixel at each end: a clip in two pieces, which no single rectangle could express.
  HRGN left = CreateRectRgn(0, 0, 1, 1);
  HRGN right = CreateRectRgn(9, 0, 10, 1);
  ASSERT_EQ(CombineRgn(left, left, right, RGN_OR), COMPLEXREGION);
  ASSERT_EQ(GdipSetClipHrgn(g, left, CombineModeReplace), Ok);
  // Pixel 5 was inside the earlier clip. It keeps the green of the clear because Replace dropped
  // that clip instead of adding to it.
  canvas.Fill(0xFFFF0000, 0, 0, 10, 1);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(canvas.Pixel(5, 0), 0xFF00FF00u);
  EXPECT_EQ(canvas.Pixel(9, 0), 0xFFFF0000u);
  DeleteObject(left);
  DeleteObject(right);
  // Nothing may create a region between the deletion and this call, since a new region could be
  // given the same handle value.
  EXPECT_EQ(GdipSetClipHrgn(g, left, CombineModeReplace), InvalidParameter) << "a deleted region";

  ASSERT_EQ(GdipResetClip(g), Ok);
  // Pixel 5 lay outside the two-piece clip, so it turns blue only once the reset has lifted it.
  canvas.Fill(0xFF0000FF, 0, 0, 10, 1);
  EXPECT_EQ(canvas.Pixel(5, 0), 0xFF0000FFu);
}

TEST_F(GdiplusGraphicsTest, RestoringAStateDropsTheStatesSavedAfterIt) {
  Canvas canvas(4, 1);
  GpGraphics* g = canvas.graphics();
  GraphicsState outer = 0;
  GraphicsState inner = 0;
  // The outer state is saved before any clip is set, the inner one with the clip on pixel 0.
  ASSERT_EQ(GdipSaveGraphics(g, &outer), Ok);
  GdipSetClipRect(g, 0, 0, 1, 1, CombineModeIntersect);
  ASSERT_EQ(GdipSaveGraphics(g, &inner), Ok);
  GdipSetClipRect(g, 3, 0, 1, 1, CombineModeReplace);
  ASSERT_EQ(GdipRestoreGraphics(g, outer), Ok);
  // Pixel 2 is outside both clips set above, so it is painted only if the restore brought back the
  // unclipped state.
  canvas.Fill(0xFFFF0000, 0, 0, 4, 1);
  EXPECT_EQ(canvas.Pixel(2, 0), 0xFFFF0000u) << "the clip saved in the outer state is gone";
  // Saved states behave as a stack: going back to the outer one discards the inner one above it,
  // and its number is no longer accepted.
  EXPECT_EQ(GdipRestoreGraphics(g, inner), InvalidParameter) << "dropped with the outer one";
}

// A path of two nested squares drawn the same way round.
GpPath* NestedSquares(FillMode mode) {
  // The caller deletes the path. The squares span 0 to 9 and 3 to 6, so pixel (4, 4) is inside
  // both and (1, 1) inside the outer one alone.
  GpPath* path = nullptr;
  GdipCreatePath(mode, &path);
  GdipAddPathRectangle(path, 0, 0, 9, 9);
  GdipAddPathRectangle(path, 3, 3, 3, 3);
  return path;
}

TEST_F(GdiplusGraphicsTest, WindingFillsNestedFiguresThatAlternateLeavesOpen) {
  struct Case {
    FillMode mode;
    bool centreFilled;
  };
  // A ray from the centre crosses two edges that run the same way. The winding count is 2, not
  // zero, so it fills; the crossing count is even, so alternate leaves a hole.
  for (const Case& c : {Case{FillModeWinding, true}, Case{FillModeAlternate, false}}) {
    Canvas canvas(9, 9);
    GpPath* path = NestedSquares(c.mode);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFF000000, &brush);
    ASSERT_EQ(GdipFillPath(canvas.graphics(), brush, path), Ok);
    EXPECT_EQ(canvas.Pixel(4, 4) != 0, c.centreFilled) << c.mode;
    EXPECT_NE(canvas.Pixel(1, 1), 0u);
    GdipDeleteBrush(brush);
    GdipDeletePath(path);
  }
}

// Two lines meeting at (50, 10), stroked 10 wide: one figure joins them with a
// mitre that fills the outer corner; two figures leave it empty.
TEST_F(GdiplusGraphicsTest, SegmentsOfOneOpenFigureAreJoined) {
  for (bool separate : {false, true}) {
    Canvas canvas(64, 64);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeWinding, &path);
    GdipAddPathLine(path, 10, 10, 50, 10);
    // Starting a figure ends the current one without closing it, so the next line gets no join to
    // it.
    if (separate) GdipStartPathFigure(path);
    GdipAddPathLine(path, 50, 10, 50, 50);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF000000, 10, UnitWorld, &pen);
    ASSERT_EQ(GdipDrawPath(canvas.graphics(), pen, path), Ok);
    // With 5 on each side of the lines, the strokes end at x 50 and start at y 10. Pixel (53, 6)
    // lies in the corner beyond both ends, where just the mitre reaches.
    EXPECT_EQ(canvas.Pixel(53, 6) != 0, !separate) << (separate ? "two figures" : "one figure");
    EXPECT_NE(canvas.Pixel(30, 10), 0u);
    GdipDeletePen(pen);
    GdipDeletePath(path);
  }
}

TEST_F(GdiplusGraphicsTest, ALineStartingAwayFromTheFigureIsJoinedByALine) {
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
  // The first line adds two points, the second one because its start repeats the current end, the
  // third two again: 5 in all.
  GdipAddPathLine(path, 0, 0, 10, 0);
  GdipAddPathLine(path, 10, 0, 10, 10);   // starts where the figure is
  GdipAddPathLine(path, 20, 20, 30, 20);  // starts elsewhere
  INT count = 0;
  GdipGetPointCount(path, &count);
  ASSERT_EQ(count, 5);
  std::vector<BYTE> types(5);
  GdipGetPathTypes(path, types.data(), 5);
  // A second start type at index 3 would mean a new figure. A line type there is the connecting
  // line from (10, 10) to (20, 20).
  EXPECT_EQ(types, (std::vector<BYTE>{PathPointTypeStart, PathPointTypeLine, PathPointTypeLine, PathPointTypeLine,
                                      PathPointTypeLine}));
  GpPath* clone = nullptr;
  ASSERT_EQ(GdipClonePath(path, &clone), Ok);
  // The original goes before the clone is used, which shows that the clone has points of its own.
  GdipDeletePath(path);
  GdipClosePathFigure(clone);
  GdipGetPathTypes(clone, types.data(), 5);
  // Closing sets a flag on the last point's type and adds no point, so the five-byte buffer still
  // fits.
  EXPECT_EQ(types.back(), PathPointTypeLine | PathPointTypeCloseSubpath);
  GdipDeletePath(clone);
}

TEST_F(GdiplusGraphicsTest, ShapesOutsideTheClipLeaveNoPixels) {
  Canvas canvas(20, 20);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
  // A full sweep makes a circle of radius 10 around (10, 10). The two pixels read below both lie
  // inside it, on either side of the clip edge at x 10, so the clip alone decides the difference.
  GdipAddPathArc(path, 0, 0, 20, 20, 0, 360);
  GdipSetClipRect(canvas.graphics(), 0, 0, 10, 20, CombineModeReplace);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF000000, &brush);
  GdipFillPath(canvas.graphics(), brush, path);
  EXPECT_NE(canvas.Pixel(5, 10), 0u);
  EXPECT_EQ(canvas.Pixel(15, 10), 0u);
  GdipDeleteBrush(brush);
  GdipDeletePath(path);
}

}  // namespace
}  // namespace Gdiplus
