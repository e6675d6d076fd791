#pragma once
// The walk of a thin segment across the pixels of a picture, with the part
// of each pixel its pen covers. A segment is walked along its longer axis,
// one column (or row) at a time, and covers the band its pen crosses there,
// so its cost is its length in pixels. Stretches of tiles a HiddenPixels
// hides can be passed over whole.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/HiddenPixels.h"

class SegmentWalk {
 public:
  // Which ends of a segment are joined to another segment of the same
  // polyline: such an end reaches on by half the pen's width.
  struct Joins {
    bool from, to;
  };

  // Walks in a picture of width x height pixels.
  void Reset(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
  }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }

  // Calls pixel(index, column, row, level) for each pixel of the picture the
  // segment's pen may reach, `index` counting row by row and `level` a call
  // that answers the pixel's coverage (0 to 255), but for the pixels of
  // tiles `passOver` hides (null: none). The pen is `penWidth` wide with flat
  // ends but at joined ones. A segment of no length reaches nothing.
  template <typename Pixel>
  void Walk(const Point& from, const Point& to, float penWidth, Joins joins, const HiddenPixels* passOver,
            Pixel pixel) const {
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    if (dx == 0 && dy == 0) return;
    if (std::abs(dx) >= std::abs(dy)) {
      const bool forward = dx > 0;
      const Point& start = forward ? from : to;
      const Point& end = forward ? to : from;
      Along(start.x, end.x, start.y, dy / dx, penWidth, forward ? joins : Joins{joins.to, joins.from}, false, passOver,
            pixel);
      return;
    }
    const bool forward = dy > 0;
    const Point& start = forward ? from : to;
    const Point& end = forward ? to : from;
    Along(start.y, end.y, start.x, dx / dy, penWidth, forward ? joins : Joins{joins.to, joins.from}, true, passOver,
          pixel);
  }

 private:
  // The segment walked along x (swapped: along y) from `start` to `end`, its
  // centre at `across` at `start`, rising `slope` a pixel; `joins` for the
  // ends at `start` and `end`.
  template <typename Pixel>
  void Along(double start, double end, double across, double slope, float penWidth, Joins joins, bool swapped,
             const HiddenPixels* passOver, Pixel pixel) const {
    const std::int32_t majorLimit = static_cast<std::int32_t>(swapped ? height_ : width_);
    const std::int32_t minorLimit = static_cast<std::int32_t>(swapped ? width_ : height_);
    // The pen's reach across the walk, measured along the minor axis.
    const double stretch = std::sqrt(1 + slope * slope);
    const double half = 0.5 * penWidth * stretch;
    // A joined end goes on along its line for half the pen's width, as a
    // square cap: of two segments that meet inside a column one then covers
    // the whole column, which the largest coverage needs.
    const double origin = start;
    const double cap = 0.5 * penWidth / stretch;
    if (joins.from) start -= cap;
    if (joins.to) end += cap;
    const double first = std::max(std::floor(start), 0.0);
    const double last = std::min(std::ceil(end), static_cast<double>(majorLimit));
    // Along the walk a pixel is one step of the major axis, across it one
    // step of the minor axis.
    const std::size_t majorStep = swapped ? width_ : 1;
    const std::size_t minorStep = swapped ? 1 : width_;
    const auto lastMajor = static_cast<std::int32_t>(last);
    const auto centreAt = [&](double along) { return across + slope * (along - origin); };
    // The walk looks at each tile's stretch of the major axis as it enters it.
    std::int32_t lookedUntil = INT32_MIN;
    for (auto major = static_cast<std::int32_t>(first); major < lastMajor; ++major) {
      if (passOver != nullptr && major >= lookedUntil) {
        lookedUntil = std::min(((major >> HiddenPixels::kTileShift) + 1) << HiddenPixels::kTileShift, lastMajor);
        const double stretchLow = std::max(start, static_cast<double>(major));
        const double stretchHigh = std::min(end, static_cast<double>(lookedUntil));
        if (stretchHigh > stretchLow &&
            StretchHidden(*passOver, major, centreAt(stretchLow), centreAt(stretchHigh), half, swapped)) {
          major = lookedUntil - 1;
          continue;
        }
      }
      const double low = std::max(start, static_cast<double>(major));
      const double high = std::min(end, static_cast<double>(major) + 1);
      if (high <= low) continue;
      const double along = high - low;
      // The pen's edges run straight across the column: the part of a pixel
      // between them is the mean over the column of the part above the lower
      // edge less the part above the upper edge.
      const double centreLow = centreAt(low);
      const double centreHigh = centreAt(high);
      const double upperLow = std::min(centreLow, centreHigh) - half;
      const double upperHigh = std::max(centreLow, centreHigh) - half;
      const double lowerLow = upperLow + 2 * half;
      const double lowerHigh = upperHigh + 2 * half;
      const double inverse = upperHigh > upperLow ? 1 / (upperHigh - upperLow) : 0;
      const std::int32_t firstMinor = std::max(Floor(upperLow), 0);
      const std::int32_t lastMinor = std::min(Floor(lowerHigh) + 1, minorLimit);
      std::size_t index =
          static_cast<std::size_t>(major) * majorStep + static_cast<std::size_t>(firstMinor) * minorStep;
      for (std::int32_t minor = firstMinor; minor < lastMinor; ++minor, index += minorStep) {
        const auto level = [&] {
          const double row = minor;
          const double overlap =
              MeanAbove(lowerLow, lowerHigh, inverse, row) - MeanAbove(upperLow, upperHigh, inverse, row);
          return static_cast<std::uint8_t>(std::min(along * overlap, 1.0) * 255 + 0.5);
        };
        if (swapped) {
          pixel(index, minor, major, level);
        } else {
          pixel(index, major, minor, level);
        }
      }
    }
  }

  // Whether `hidden` hides every tile the pen may reach in the tile's
  // stretch of the major axis from `major`, its centre going from
  // `centreLow` to `centreHigh` there, the pen reaching `half` either side.
  bool StretchHidden(const HiddenPixels& hidden, std::int32_t major, double centreLow, double centreHigh, double half,
                     bool swapped) const {
    const auto minorLimit = static_cast<std::int32_t>(swapped ? width_ : height_);
    // As wide as any of the stretch's columns reaches, and a hair more, so that
    // rounding in a column's own sums never takes it past a tile looked at.
    constexpr double kHair = 1e-6;
    const std::int32_t firstMinor = std::max(Floor(std::min(centreLow, centreHigh) - half - kHair), 0);
    const std::int32_t lastMinor = std::min(Floor(std::max(centreLow, centreHigh) + half + kHair), minorLimit - 1);
    const auto majorTile = static_cast<std::uint32_t>(major) >> HiddenPixels::kTileShift;
    for (std::int32_t minorTile = firstMinor >> HiddenPixels::kTileShift;
         minorTile <= (lastMinor >> HiddenPixels::kTileShift); ++minorTile) {
      const auto tile = static_cast<std::uint32_t>(minorTile);
      if (!(swapped ? hidden.TileHidden(tile, majorTile) : hidden.TileHidden(majorTile, tile))) return false;
    }
    return true;
  }

  // The integral up to `into` of how much of a pixel row lies above a level
  // `into` below the row's top: a ramp from 0 to 1 across the row.
  static double RampIntegral(double into) {
    if (into <= 0) return 0;
    if (into >= 1) return into - 0.5;
    return into * into / 2;
  }
  // How much of the row from `row` to `row + 1` lies above an edge that runs
  // straight across a column between the levels `low` and `high` (low <=
  // high), on average over the column; `inverse` is 1 / (high - low), 0 for
  // a level edge.
  static double MeanAbove(double low, double high, double inverse, double row) {
    if (high <= row) return 0;
    if (low >= row + 1) return 1;
    if (inverse == 0) return std::min(low - row, 1.0);
    return (RampIntegral(high - row) - RampIntegral(low - row)) * inverse;
  }
  static std::int32_t Floor(double value) {
    const auto truncated = static_cast<std::int32_t>(value);
    return truncated - (value < truncated ? 1 : 0);
  }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};
