// The coverage a thin line gives each pixel: exact for lines along the axes,
// shared between the rows it straddles, kept at the largest where lines
// overlap, and none where the picture already hides the pixel.

#include "analyzer/graph/LineCoverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Covered = std::map<std::pair<int, int>, int>;

// The mask's pixels by (column, row), for a mask `width` pixels wide.
Covered Drained(LineCoverage& coverage, int width = 16) {
  Covered covered;
  coverage.Drain([&](std::uint32_t index, std::uint8_t level) {
    covered[{static_cast<int>(index) % width, static_cast<int>(index) / width}] = level;
  });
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
    EXPECT_EQ(Drained(coverage, 12), Transposed(c.expected)) << "the same line along the other axis";
  }
}

TEST(LineCoverageTest, OverlappingLinesKeepTheLargestCoverageAndHiddenPixelsTakeNone) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  coverage.AddSegment({2, 5}, {8, 5}, 1, {false, false});
  coverage.AddSegment({4, 5.5f}, {6, 5.5f}, 1, {false, false});
  EXPECT_EQ(Drained(coverage), Joined(Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128)), RowRun(4, 5, 5, 255)));
  EXPECT_TRUE(coverage.Reached().Empty());

  HiddenPixels hidden;
  hidden.Reset(16, 12);
  hidden.Hide(5 * 16 + 3);
  coverage.HideUnder(&hidden);
  coverage.AddSegment({2, 5.5f}, {5, 5.5f}, 1, {false, false});
  Covered expected = RowRun(2, 4, 5, 255);
  expected.erase({3, 5});
  EXPECT_EQ(Drained(coverage), expected);
}

TEST(LineCoverageTest, AWalkPassesOverHiddenTilesButCoversAPixelShownInOne) {
  // Tiles of 8 x 8: the band of rows 8-15 is hidden but for one pixel, and
  // so is a tile cut short by the picture's bottom edge.
  constexpr int kWidth = 40, kHeight = 30;
  HiddenPixels hidden;
  hidden.Reset(kWidth, kHeight);
  auto isHidden = [](int column, int row) {
    return (row >= 8 && row < 16 && !(column == 20 && row == 12)) || (row >= 24 && column >= 16 && column < 24);
  };
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      if (isHidden(column, row)) hidden.Hide(static_cast<std::uint32_t>(row * kWidth + column));
    }
  }
  struct Case {
    const char* what;
    Point from, to;
  };
  const Case cases[] = {
      {"along the shown pixel's row", {0, 12.5f}, {40, 12.5f}},
      {"down the shown pixel's column", {20.5f, 0}, {20.5f, 30}},
      {"on the edge of the hidden band", {0, 16}, {40, 16}},
      {"across the band, shallow", {-3, 5}, {43, 19}},
      {"across the band, steep", {13, -2}, {27, 31}},
      {"into the short tile", {10, 20}, {30, 29.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineCoverage shown(0);
    shown.Reset(kWidth, kHeight);
    shown.AddSegment(c.from, c.to, 1, {false, false});
    Covered expected;
    for (const auto& [pixel, level] : Drained(shown, kWidth)) {
      if (!isHidden(pixel.first, pixel.second)) expected[pixel] = level;
    }
    for (std::size_t keeps : {std::size_t{0}, SegmentStamps::kMostEntries}) {
      LineCoverage coverage(keeps);
      coverage.Reset(kWidth, kHeight);
      coverage.HideUnder(&hidden);
      coverage.AddSegment(c.from, c.to, 1, {false, false});
      EXPECT_EQ(Drained(coverage, kWidth), expected) << (keeps == 0 ? "walked" : "stamped");
    }
  }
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

TEST(LineCoverageTest, ASegmentThatComesAgainInALaterMaskCoversWhatItCoveredThere) {
  LineCoverage coverage;
  const Covered line = Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128));
  HiddenPixels hidden;
  hidden.Reset(16, 12);
  for (int mask = 0; mask < 3; ++mask) {
    SCOPED_TRACE(mask);
    coverage.Reset(16, 12);
    coverage.HideUnder(mask == 1 ? &hidden : nullptr);
    hidden.Hide(4 * 16 + 6);
    coverage.AddSegment({2, 5}, {8, 5}, 1, {false, false});
    Covered expected = line;
    if (mask == 1) expected.erase({6, 4});
    EXPECT_EQ(Drained(coverage), expected);
  }
  // In a mask of another width the same segment covers the same pixels.
  coverage.Reset(10, 12);
  coverage.AddSegment({2, 5}, {8, 5}, 1, {false, false});
  EXPECT_EQ(Drained(coverage, 10), line);
  // Joined, it reaches on by half a pen at both ends.
  coverage.AddSegment({2, 5}, {8, 5}, 1, {true, true});
  EXPECT_EQ(Drained(coverage, 10), Joined(line, Joined(RowRun(1, 1, 4, 64), Joined(RowRun(1, 1, 5, 64),
                                                              Joined(RowRun(8, 8, 4, 64), RowRun(8, 8, 5, 64))))));
}

// Hides the tile of 8 x 8 pixels at (column, row) of a picture 40 wide, or
// as much of it as the picture holds, but for `shown` of its pixels.
void HideTile(HiddenPixels& hidden, int column, int row, int height, int shown = 0) {
  for (int y = row * 8; y < std::min(row * 8 + 8, height); ++y) {
    for (int x = column * 8; x < column * 8 + 8; ++x) {
      if (shown-- <= 0) hidden.Hide(static_cast<std::uint32_t>(y * 40 + x));
    }
  }
}

TEST(LineCoverageTest, KeptStampsCoverWhatAFreshWalkOfEachSegmentCovers) {
  // A trace that moves on by a block a mask, in two layers with the pixels
  // the first covered by half or more hidden from the second, walked by a
  // coverage that keeps stamps and by one that keeps none and passes over
  // hidden tiles: whole ones, one at the picture's bottom edge and one with
  // a pixel still shown.
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> place(-4, 44);
  std::vector<Point> trace(400);
  for (Point& point : trace) point = {place(random), place(random)};
  LineCoverage kept;
  LineCoverage fresh(0);
  HiddenPixels hiddenBySide[2];
  for (HiddenPixels& hidden : hiddenBySide) hidden.Reset(40, 30);
  for (int mask = 0; mask < 6; ++mask) {
    SCOPED_TRACE(mask);
    std::vector<Covered> layers[2];
    for (int side = 0; side < 2; ++side) {
      LineCoverage& coverage = side == 0 ? kept : fresh;
      HiddenPixels& hidden = hiddenBySide[side];
      hidden.ShowAll({0, 0, 40, 30});
      HideTile(hidden, 1, 1, 30);
      HideTile(hidden, 2, 1, 30);
      HideTile(hidden, 3, 3, 30);
      HideTile(hidden, 0, 2, 30, 1 + mask);
      coverage.Reset(40, 30);
      coverage.HideUnder(&hidden);
      for (int layer = 0; layer < 2; ++layer) {
        const std::size_t first = static_cast<std::size_t>(mask) * 30 + static_cast<std::size_t>(layer) * 100;
        for (std::size_t i = first + 1; i < first + 100; ++i) {
          coverage.AddSegment(trace[i - 1], trace[i], 1, {i > first + 1, i + 1 < first + 100});
        }
        layers[side].push_back(Drained(coverage, 40));
        for (const auto& [pixel, level] : layers[side].back()) {
          if (level >= 128) hidden.Hide(static_cast<std::uint32_t>(pixel.second * 40 + pixel.first));
        }
      }
    }
    EXPECT_EQ(layers[0], layers[1]);
  }
}

}  // namespace
