// GDI regions: combination, hit tests and handle checks.

#include "platform/gui/gdiplus/Regions.h"

#include <gtest/gtest.h>

namespace {

TEST(GdiRegionTest, CombinationsReportWhatTheRegionBecame) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(20, 0, 30, 10);
  HRGN result = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode;
    int kind;
  };
  // The squares leave a gap from x 10 to 20: their union is two pieces, their intersection empty,
  // and a minus b is a itself. 7 is no combine mode.
  const Case cases[] = {
      {RGN_OR, COMPLEXREGION},  {RGN_AND, NULLREGION},    {RGN_DIFF, SIMPLEREGION},
      {RGN_XOR, COMPLEXREGION}, {RGN_COPY, SIMPLEREGION}, {7, ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(CombineRgn(result, a, b, c.mode), c.kind) << c.mode;
  for (HRGN region : {a, b, result}) EXPECT_EQ(DeleteObject(region), TRUE);
}

TEST(GdiRegionTest, RectanglesTouchARegionByWholePixelsWithExclusiveFarEdges) {
  HRGN region = CreateRectRgn(10, 10, 20, 20);
  struct Case {
    RECT rect;
    BOOL inside;
  };
  // Far edges are exclusive: a rectangle ending at 10 covers pixels up to 9 and misses a region
  // that starts at 10.
  const Case cases[] = {
      {{0, 0, 10, 10}, FALSE},                               // ends where the region starts
      {{0, 0, 11, 11}, TRUE},                                // one pixel shared
      {{19, 19, 30, 30}, TRUE},  {{20, 10, 30, 20}, FALSE},  // starts where the region ends
      {{12, 12, 12, 18}, FALSE},                             // empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RectInRegion(region, &c.rect), c.inside) << c.rect.left << "," << c.rect.top;
  }
  DeleteObject(region);
}

TEST(GdiRegionTest, DeletedAndForeignHandlesFail) {
  HRGN region = CreateRectRgn(0, 0, 1, 1);
  ASSERT_EQ(DeleteObject(region), TRUE);
  EXPECT_EQ(DeleteObject(region), FALSE);
  HRGN live = CreateRectRgn(0, 0, 1, 1);
  // The live region is destination and second source at once, so the deleted first source is what
  // makes the call fail.
  EXPECT_EQ(CombineRgn(live, region, live, RGN_OR), ERROR);
  const RECT all{0, 0, 1, 1};
  EXPECT_EQ(RectInRegion(region, &all), FALSE);
  // The address of a local stands for a handle that GDI never gave out.
  int local = 0;
  EXPECT_EQ(DeleteObject(&local), FALSE);
  DeleteObject(live);
}

}  // namespace
