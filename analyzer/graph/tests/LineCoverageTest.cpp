// The coverage a thin line gives each pixel: exact for lines along the axes,
// shared between the rows it straddles, kept at the largest where lines
// overlap, and none where the picture already hides the pixel.

#include "analyzer/graph/LineCoverage.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using Covered = std::map<std::pair<int, int>, int>;

Covered Drained(LineCoverage& coverage) {
  Covered covered;
  coverage.Drain([&](std::int32_t column, std::int32_t row, std::uint8_t level) { covered[{column, row}] = level; });
  return covered;
}

Covered RowRun(int firstColumn, int lastColumn, int row, int level) {
  Covered covered;
  for (int column = firstColumn; column <= lastColumn; ++column) covered[{column, row}] = level;
  return covered;
}

// `a` with the pixels of `b` laid over it.
Covered Joined(Covered a, const Covered& b) {
  for (const auto& [pixel, level] : b) a[pixel] = level;
  return a;
}

Covered Transposed(const Covered& covered) {
  Covered result;
  for (const auto& [pixel, level] : covered) result[{pixel.second, pixel.first}] = level;
  return result;
}

TEST(LineCoverageTest, LinesAlongTheAxesCoverExactlyTheirPixels) {
  struct Case {
    const char* what;
    Point from, to;
    Covered expected;
  };
  const Case cases[] = {
      {"centred on a row", {2, 5.5f}, {8, 5.5f}, RowRun(2, 7, 5, 255)},
      {"on the line between two rows", {2, 5}, {8, 5}, Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128))},
      {"ends halfway into a pixel", {2.5f, 5.5f}, {4.5f, 5.5f}, Joined(RowRun(2, 2, 5, 128), Joined(RowRun(3, 3, 5, 255), RowRun(4, 4, 5, 128)))},
      {"drawn backwards", {8, 5.5f}, {2, 5.5f}, RowRun(2, 7, 5, 255)},
      {"beyond the mask's edges", {-50, 0.5f}, {50, 0.5f}, RowRun(0, 15, 0, 255)},
      {"of no length", {3, 3}, {3, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineCoverage coverage;
    coverage.Reset(16, 12);
    coverage.AddSegment(c.from, c.to, 1, {false, false});
    EXPECT_EQ(Drained(coverage), c.expected);
    coverage.Reset(12, 16);
    coverage.AddSegment({c.from.y, c.from.x}, {c.to.y, c.to.x}, 1, {false, false});
    EXPECT_EQ(Drained(coverage), Transposed(c.expected)) << "the same line along the other axis";
  }
}

TEST(LineCoverageTest, OverlappingLinesKeepTheLargestCoverageAndHiddenPixelsTakeNone) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  coverage.AddSegment({2, 5}, {8, 5}, 1, {false, false});
  coverage.AddSegment({4, 5.5f}, {6, 5.5f}, 1, {false, false});
  EXPECT_EQ(Drained(coverage), Joined(Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128)), RowRun(4, 5, 5, 255)));
  EXPECT_TRUE(coverage.Reached().Empty());

  std::vector<std::uint8_t> hidden(16 * 12, 0);
  hidden[5 * 16 + 3] = 255;
  coverage.HideUnder(hidden.data(), 1);
  coverage.AddSegment({2, 5.5f}, {5, 5.5f}, 1, {false, false});
  Covered expected = RowRun(2, 4, 5, 255);
  expected.erase({3, 5});
  EXPECT_EQ(Drained(coverage), expected);
}

TEST(LineCoverageTest, AJoinedEndGoesOnHalfAPenSoThatTheJoinedPixelIsCovered) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  // Two segments meet in the middle of column 5: each alone covers half of
  // it, joined each covers all of it.
  coverage.AddSegment({2, 5.5f}, {5.5f, 5.5f}, 1, {false, true});
  coverage.AddSegment({5.5f, 5.5f}, {9, 5.5f}, 1, {true, false});
  EXPECT_EQ(Drained(coverage), RowRun(2, 8, 5, 255));
}

TEST(LineCoverageTest, ASegmentRepeatedWithinAnEighthOfAPixelIsPassedOver) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  coverage.AddSegment({2, 5.5f}, {8, 5.5f}, 1, {false, false});
  coverage.AddSegment({2, 5.6f}, {8, 5.6f}, 1, {false, false});
  EXPECT_EQ(Drained(coverage), RowRun(2, 7, 5, 255));
  // A drain forgets the segments: the next layer draws its own.
  coverage.AddSegment({2, 5.6f}, {8, 5.6f}, 1, {false, false});
  EXPECT_EQ(Drained(coverage), Joined(RowRun(2, 7, 5, 230), RowRun(2, 7, 6, 25)));
}

}  // namespace
