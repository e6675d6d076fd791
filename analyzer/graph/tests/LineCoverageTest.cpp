// The coverage a thin line gives each pixel: exact for lines along the axes,
// within a level of the pen's own area at any slope, shared between the rows
// it straddles, kept at the largest where lines overlap, and none where the
// picture already hides the pixel.

#include "analyzer/graph/LineCoverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    const auto [it, added] =
        covered.insert({{static_cast<int>(index) % width, static_cast<int>(index) / width}, level});
    EXPECT_TRUE(added) << "a pixel drained twice";
    return false;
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

void HidePixel(HiddenPixels& hidden, int column, int row) {
  const auto x = static_cast<std::uint32_t>(column);
  const auto y = static_cast<std::uint32_t>(row);
  hidden.Hide(hidden.TileOf(x, y), x, y);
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
      {"a quarter into a row", {2, 5.75f}, {8, 5.75f}, Joined(RowRun(2, 7, 5, 191), RowRun(2, 7, 6, 64))},
      {"ends halfway into a pixel",
       {2.5f, 5.5f},
       {4.5f, 5.5f},
       Joined(RowRun(2, 2, 5, 128), Joined(RowRun(3, 3, 5, 255), RowRun(4, 4, 5, 128)))},
      {"drawn backwards", {8, 5.5f}, {2, 5.5f}, RowRun(2, 7, 5, 255)},
      {"beyond the mask's edges", {-50, 0.5f}, {50, 0.5f}, RowRun(0, 15, 0, 255)},
      {"half above the mask's top", {2, 0}, {8, 0}, RowRun(2, 7, 0, 128)},
      {"half below the mask's bottom", {2, 12}, {8, 12}, RowRun(2, 7, 11, 128)},
      {"of no length", {3, 3}, {3, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineCoverage coverage;
    coverage.Reset(16, 12);
    coverage.AddSegment(c.from, c.to, {false, false});
    EXPECT_EQ(Drained(coverage), c.expected);
    coverage.Reset(12, 16);
    coverage.AddSegment({c.from.y, c.from.x}, {c.to.y, c.to.x}, {false, false});
    EXPECT_EQ(Drained(coverage, 12), Transposed(c.expected)) << "the same line along the other axis";
  }
}

// The part of the pixel at (major, minor) that the pen of a segment walked
// along its major axis covers: its band, `half` either side of its centre
// across the walk, between `start` and `end` along it. How much of the
// pixel's height the band holds is linear along the column between the
// places where an edge of the band meets an edge of the pixel, so the sum
// over the pieces between them is exact.
double BandArea(double start, double end, double across, double slope, double half, int major, int minor) {
  const double low = std::max(start, static_cast<double>(major));
  const double high = std::min(end, major + 1.0);
  if (high <= low) return 0;
  const auto held = [&](double along) {
    const double centre = across + slope * (along - start);
    return std::max(0.0, std::min(centre + half, minor + 1.0) - std::max(centre - half, static_cast<double>(minor)));
  };
  std::vector<double> bounds = {low, high};
  if (slope != 0) {
    for (const double edge : {-half, half}) {
      for (const double side : {0.0, 1.0}) {
        const double along = start + (minor + side - edge - across) / slope;
        if (along > low && along < high) bounds.push_back(along);
      }
    }
  }
  std::sort(bounds.begin(), bounds.end());
  double area = 0;
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    area += (bounds[i] - bounds[i - 1]) * (held(bounds[i - 1]) + held(bounds[i])) / 2;
  }
  return area;
}

TEST(LineCoverageTest, AnySlopeCoversEachPixelWithinALevelOfThePensArea) {
  constexpr int kSize = 48;
  std::minstd_rand random(45);
  std::uniform_real_distribution<float> place(-4, kSize + 4);
  for (int i = 0; i < 200; ++i) {
    const Point from{place(random), place(random)};
    const Point to{place(random), place(random)};
    const LineCoverage::Joins joins{i % 3 == 0, i % 5 == 0};
    SCOPED_TRACE(::testing::Message() << "(" << from.x << ", " << from.y << ") to (" << to.x << ", " << to.y << ")");
    LineCoverage coverage;
    coverage.Reset(kSize, kSize);
    coverage.AddSegment(from, to, joins);
    const Covered covered = Drained(coverage, kSize);
    // The walk's own terms: along the longer axis, forwards.
    const bool alongRows = std::abs(to.y - from.y) > std::abs(to.x - from.x);
    const auto major = [&](const Point& p) { return static_cast<double>(alongRows ? p.y : p.x); };
    const auto minor = [&](const Point& p) { return static_cast<double>(alongRows ? p.x : p.y); };
    const bool forward = major(to) > major(from);
    const Point& start = forward ? from : to;
    const Point& end = forward ? to : from;
    const double slope = (minor(end) - minor(start)) / (major(end) - major(start));
    const double stretch = std::sqrt(1 + slope * slope);
    const double cap = 0.5 / stretch;
    const double first = major(start) - ((forward ? joins.from : joins.to) ? cap : 0);
    const double last = major(end) + ((forward ? joins.to : joins.from) ? cap : 0);
    const double across = minor(start) - slope * (major(start) - first);
    int largest = 0;
    for (int x = 0; x < kSize; ++x) {
      for (int y = 0; y < kSize; ++y) {
        const int along = alongRows ? y : x;
        const int side = alongRows ? x : y;
        const double area = BandArea(first, last, across, slope, 0.5 * stretch, along, side);
        const auto found = covered.find({x, y});
        const int level = found == covered.end() ? 0 : found->second;
        largest = std::max(largest, std::abs(level - static_cast<int>(std::lround(area * 255))));
      }
    }
    EXPECT_LE(largest, 1);
  }
}

TEST(LineCoverageTest, OverlappingLinesKeepTheLargestCoverageAndHiddenPixelsTakeNone) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  coverage.AddSegment({2, 5}, {8, 5}, {false, false});
  coverage.AddSegment({4, 5.5f}, {6, 5.5f}, {false, false});
  EXPECT_EQ(Drained(coverage), Joined(Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128)), RowRun(4, 5, 5, 255)));
  EXPECT_TRUE(coverage.Reached().Empty());

  HiddenPixels hidden;
  hidden.Reset(16, 12);
  HidePixel(hidden, 3, 5);
  coverage.HideUnder(&hidden);
  coverage.AddSegment({2, 5.5f}, {5, 5.5f}, {false, false});
  Covered expected = RowRun(2, 4, 5, 255);
  expected.erase({3, 5});
  EXPECT_EQ(Drained(coverage), expected);
}

TEST(LineCoverageTest, APixelThatADrainSaysHidesHidesFromTheNextLayer) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  HiddenPixels hidden;
  hidden.Reset(16, 12);
  coverage.HideUnder(&hidden);
  coverage.AddSegment({2, 5.5f}, {8, 5.5f}, {false, false});
  // The first layer makes the pixels of column 4 and over hide.
  coverage.Drain([](std::uint32_t index, std::uint8_t) { return index % 16 >= 4; });
  coverage.AddSegment({2, 5.5f}, {8, 5.5f}, {false, false});
  EXPECT_EQ(Drained(coverage), RowRun(2, 3, 5, 255));
  EXPECT_TRUE(hidden.Hidden(5, 5));
  EXPECT_FALSE(hidden.Hidden(3, 5));
  hidden.ShowAll();
  EXPECT_FALSE(hidden.Hidden(5, 5));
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
      if (isHidden(column, row)) HidePixel(hidden, column, row);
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
    LineCoverage shown;
    shown.Reset(kWidth, kHeight);
    shown.AddSegment(c.from, c.to, {false, false});
    Covered expected;
    for (const auto& [pixel, level] : Drained(shown, kWidth)) {
      if (!isHidden(pixel.first, pixel.second)) expected[pixel] = level;
    }
    LineCoverage coverage;
    coverage.Reset(kWidth, kHeight);
    coverage.HideUnder(&hidden);
    coverage.AddSegment(c.from, c.to, {false, false});
    EXPECT_EQ(Drained(coverage, kWidth), expected);
  }
}

TEST(LineCoverageTest, AJoinedEndGoesOnHalfAPenSoThatTheJoinedPixelIsCovered) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  // Two segments meet in the middle of column 5: each alone covers half of
  // it, joined each covers all of it.
  coverage.AddSegment({2, 5.5f}, {5.5f, 5.5f}, {false, true});
  coverage.AddSegment({5.5f, 5.5f}, {9, 5.5f}, {true, false});
  EXPECT_EQ(Drained(coverage), RowRun(2, 8, 5, 255));
}

TEST(LineCoverageTest, ASegmentRepeatedWithinAnEighthOfAPixelIsPassedOver) {
  LineCoverage coverage;
  coverage.Reset(16, 12);
  coverage.AddSegment({2, 5.5f}, {8, 5.5f}, {false, false});
  coverage.AddSegment({2, 5.5625f}, {8, 5.5625f}, {false, false});
  EXPECT_EQ(Drained(coverage), RowRun(2, 7, 5, 255));
  // A drain forgets the segments: the next layer draws its own.
  coverage.AddSegment({2, 5.5625f}, {8, 5.5625f}, {false, false});
  EXPECT_EQ(Drained(coverage), Joined(RowRun(2, 7, 5, 239), RowRun(2, 7, 6, 16)));
}

TEST(LineCoverageTest, AMaskOfAnotherSizeCoversTheSamePixels) {
  LineCoverage coverage;
  const Covered line = Joined(RowRun(2, 7, 4, 128), RowRun(2, 7, 5, 128));
  for (const int width : {16, 10, 16}) {
    SCOPED_TRACE(width);
    coverage.Reset(static_cast<std::uint32_t>(width), 12);
    coverage.AddSegment({2, 5}, {8, 5}, {false, false});
    EXPECT_EQ(Drained(coverage, width), line);
  }
  // Joined, it reaches on by half a pen at both ends.
  coverage.AddSegment({2, 5}, {8, 5}, {true, true});
  EXPECT_EQ(Drained(coverage),
            Joined(line, Joined(RowRun(1, 1, 4, 64),
                                Joined(RowRun(1, 1, 5, 64), Joined(RowRun(8, 8, 4, 64), RowRun(8, 8, 5, 64))))));
}

}  // namespace
