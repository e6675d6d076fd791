// The coverage a thin line gives each pixel: exact for lines along the axes,
// shared between the rows it straddles, kept at the largest where lines
// overlap, and none where the picture already hides the pixel.

#include "analyzer/graph/LineCoverage.h"

#include <gtest/gtest.h>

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

TEST(LineCoverageTest, ASegmentThatComesAgainInALaterMaskCoversWhatItCoveredThere) {
  LineCoverage coverage;
  const Covered line = Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128));
  std::vector<std::uint8_t> hidden(16 * 12, 0);
  for (int mask = 0; mask < 3; ++mask) {
    SCOPED_TRACE(mask);
    coverage.Reset(16, 12);
    coverage.HideUnder(mask == 1 ? hidden.data() : nullptr, 1);
    hidden[4 * 16 + 6] = 255;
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

TEST(LineCoverageTest, KeptStampsCoverWhatAFreshWalkOfEachSegmentCovers) {
  // A trace that moves on by a block a mask, in two layers with the pixels
  // the first covered by half or more hidden from the second, walked by a coverage that
  // keeps stamps and by one that keeps none.
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> place(-4, 44);
  std::vector<Point> trace(400);
  for (Point& point : trace) point = {place(random), place(random)};
  LineCoverage kept;
  LineCoverage fresh(0);
  for (int mask = 0; mask < 6; ++mask) {
    SCOPED_TRACE(mask);
    std::vector<Covered> layers[2];
    for (int side = 0; side < 2; ++side) {
      LineCoverage& coverage = side == 0 ? kept : fresh;
      std::vector<std::uint8_t> hidden(40 * 30, 0);
      coverage.Reset(40, 30);
      coverage.HideUnder(hidden.data(), 1);
      for (int layer = 0; layer < 2; ++layer) {
        const std::size_t first = static_cast<std::size_t>(mask) * 30 + static_cast<std::size_t>(layer) * 100;
        for (std::size_t i = first + 1; i < first + 100; ++i) {
          coverage.AddSegment(trace[i - 1], trace[i], 1, {i > first + 1, i + 1 < first + 100});
        }
        layers[side].push_back(Drained(coverage, 40));
        for (const auto& [pixel, level] : layers[side].back()) {
          if (level >= 128) hidden[static_cast<std::size_t>(pixel.second) * 40 + static_cast<std::size_t>(pixel.first)] = 255;
        }
      }
    }
    EXPECT_EQ(layers[0], layers[1]);
  }
}

}  // namespace
