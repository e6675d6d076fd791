#pragma once
// The walk of a thin segment across the pixels of a picture, with the part
// of each pixel its pen covers. The pen is one pixel wide, with flat ends
// but at joined ones. A segment is walked along its longer axis, one column
// (or row) at a time; there its pen's band crosses at most four pixels,
// whose coverage is worked out together, so a segment costs its length in
// pixels. Stretches of tiles a HiddenPixels hides are passed over whole.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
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
  // The pixels one step of the walk covers: `count` (1 to 4) from (column,
  // row) on, down the column when `down`, else along the row; byte k of
  // `levels` is the k-th pixel's coverage (0 to 255).
  struct Run {
    std::int32_t column, row;
    std::int32_t count;
    bool down;
    std::uint32_t levels;
  };

  // Walks in a picture of width x height pixels.
  void Reset(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
  }

  // Calls visit(run) for each step of the walk whose pixels the pen covers
  // in the picture, but for the steps within tiles `passOver` hides (null:
  // none), and answers the visitor as the walk left it: the walk works on a
  // copy of its own. A segment of no length covers nothing.
  template <typename Visit>
  Visit Walk(const Point& from, const Point& to, Joins joins, const HiddenPixels* passOver, Visit visit) const {
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    if (dx == 0 && dy == 0) return visit;
    if (std::abs(dx) >= std::abs(dy)) {
      const bool forward = dx > 0;
      const Point& start = forward ? from : to;
      const Point& end = forward ? to : from;
      return Along<false>(start.x, end.x, start.y, dy / dx, forward ? joins : Joins{joins.to, joins.from}, passOver,
                          visit);
    }
    const bool forward = dy > 0;
    const Point& start = forward ? from : to;
    const Point& end = forward ? to : from;
    return Along<true>(start.y, end.y, start.x, dx / dy, forward ? joins : Joins{joins.to, joins.from}, passOver,
                       visit);
  }

 private:
  // What the band does across the part of one column a segment crosses.
  struct ColumnShape {
    float spread;       // how far its edges move across that part
    float halfInverse;  // 1 / (2 spread); 0 for edges that do not move
    float height;       // its height across the walk
    float along;        // the part of the column crossed
  };
  static ColumnShape Shape(double spread, double height, double along) {
    // An edge that barely moves is taken as level: its ramp would divide by
    // next to nothing.
    constexpr double kLevel = 1e-20;
    if (spread < kLevel) spread = 0;
    return {static_cast<float>(spread), spread == 0 ? 0.0f : static_cast<float>(0.5 / spread),
            static_cast<float>(height), static_cast<float>(along)};
  }

  // The coverage bytes of four pixels of a column, from the pixel in which
  // the band's upper edge is highest, `phase` (0 to 1) below that pixel's
  // top. The band lies between its upper edge and its lower edge, `height`
  // below it; across the part of the column crossed both edges move by
  // `spread`, so the band ends inside the fourth pixel. A pixel's part is
  // how much of the band lies above the pixel's bottom less how much lies
  // above its top.
  static std::uint32_t Levels(const ColumnShape& shape, float phase) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 spread = _mm_set1_ps(shape.spread);
    const __m128 halfInverse = _mm_set1_ps(shape.halfInverse);
    // How far each pixel's bottom lies below the highest point of each edge.
    const __m128 belowUpper = _mm_sub_ps(_mm_setr_ps(1, 2, 3, 4), _mm_set1_ps(phase));
    const __m128 belowLower = _mm_sub_ps(belowUpper, _mm_set1_ps(shape.height));
    // The mean over the column of how far a level `depth` below an edge's
    // highest point lies below the edge: a ramp while the edge passes it.
    const auto meanBelow = [&](__m128 depth) {
      const __m128 ramp = _mm_min_ps(_mm_max_ps(depth, zero), spread);
      return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(ramp, ramp), halfInverse), _mm_max_ps(_mm_sub_ps(depth, spread), zero));
    };
    const __m128 above = _mm_mul_ps(_mm_sub_ps(meanBelow(belowUpper), meanBelow(belowLower)), _mm_set1_ps(shape.along));
    const __m128 aboveTop = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(above), 4));
    const __m128 covered = _mm_min_ps(_mm_sub_ps(above, aboveTop), _mm_set1_ps(1));
    __m128i bytes = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(covered, _mm_set1_ps(255)), _mm_set1_ps(0.5f)));
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  }

  // The coverage bytes of whole columns, by the slope and by where the band's
  // upper edge starts in its first pixel, both in steps of 1/256 of a pixel:
  // a column's own coverage differs from its nearest entry by a level at
  // most, and a lookup costs far less than working it out.
  static constexpr int kWholeSteps = 256;
  // Row by row of the slope, kWholeSteps + 1 entries each way.
  static const std::uint32_t* WholeColumnTable();

  // The segment walked along x (kAlongRows: along y) from `start` to `end`,
  // its centre at `across` at `start`, rising `slope` a pixel; `joins` for
  // the ends at `start` and `end`.
  template <bool kAlongRows, typename Visit>
  Visit Along(double start, double end, double across, double slope, Joins joins, const HiddenPixels* passOver,
              Visit visit) const {
    const auto majorLimit = static_cast<std::int32_t>(kAlongRows ? height_ : width_);
    const auto minorLimit = static_cast<std::int32_t>(kAlongRows ? width_ : height_);
    // The pen's reach across the walk, measured along the minor axis.
    const double stretch = std::sqrt(1 + slope * slope);
    const double half = 0.5 * stretch;
    // A joined end goes on along its line for half the pen's width, as a
    // square cap: of two segments that meet inside a column one then covers
    // the whole column, which the largest coverage needs.
    const double origin = start;
    const double cap = 0.5 / stretch;
    if (joins.from) start -= cap;
    if (joins.to) end += cap;
    const auto centreAt = [&](double along) { return across + slope * (along - origin); };
    const auto emit = [&](std::int32_t major, std::int32_t minor, std::uint32_t levels) {
      if (minor >= minorLimit || minor <= -4) return;
      std::int32_t count = 4;
      if (minor < 0) {
        levels >>= 8 * -minor;
        count += minor;
        minor = 0;
      }
      count = std::min(count, minorLimit - minor);
      if (levels == 0) return;
      if constexpr (kAlongRows) {
        visit(Run{minor, major, count, false, levels});
      } else {
        visit(Run{major, minor, count, true, levels});
      }
    };
    // A column the segment crosses only in part, at an end.
    const auto partColumn = [&](std::int32_t major) {
      if (major < 0 || major >= majorLimit) return;
      const double low = std::max(start, static_cast<double>(major));
      const double high = std::min(end, static_cast<double>(major) + 1);
      if (high <= low) return;
      const double centreLow = centreAt(low);
      const double centreHigh = centreAt(high);
      const double upper = std::min(centreLow, centreHigh) - half;
      const std::int32_t minor = Floor(upper);
      emit(major, minor,
           Levels(Shape(std::abs(centreHigh - centreLow), stretch, high - low), static_cast<float>(upper - minor)));
    };
    const auto startColumn = static_cast<std::int32_t>(std::floor(start));
    const auto endColumn = static_cast<std::int32_t>(std::floor(end));
    partColumn(startColumn);
    if (endColumn == startColumn) return visit;
    if (end != endColumn) partColumn(endColumn);
    // The whole columns between. In one the upper edge is highest where the
    // column begins when the segment falls, where it ends when it rises: at
    // `upperFrom` plus `major` times `slope`, in 32-bit fractions of a pixel.
    const std::int32_t firstWhole = std::max(startColumn + 1, 0);
    const std::int32_t lastWhole = std::min(endColumn, majorLimit);
    constexpr double kFraction = 4294967296.0;
    const double upperFrom = across - slope * origin + std::min(slope, 0.0) - half;
    const std::int64_t upperFixed = Nearest(upperFrom * kFraction);
    const std::int64_t slopeFixed = Nearest(slope * kFraction);
    const std::uint32_t* wholeLevels = wholeColumns_ + Nearest(std::abs(slope) * kWholeSteps) * (kWholeSteps + 1);
    const auto upperAt = [&](std::int32_t major) { return upperFixed + major * slopeFixed; };
    // The nearest step, 0 to kWholeSteps: the last starts in the next pixel.
    const auto levelsAt = [&](std::int64_t upper) {
      return wholeLevels[((upper & 0xFFFFFFFF) + (std::int64_t{1} << 23)) >> 24];
    };
    // A tile's stretch of the major axis at a time: the walk looks at the
    // tiles there as it enters it.
    for (std::int32_t major = firstWhole; major < lastWhole;) {
      const std::int32_t stretchEnd =
          std::min(((major >> HiddenPixels::kTileShift) + 1) << HiddenPixels::kTileShift, lastWhole);
      if (passOver != nullptr &&
          StretchHidden<kAlongRows>(*passOver, major, centreAt(major), centreAt(stretchEnd), half)) {
        major = stretchEnd;
        continue;
      }
      const std::int64_t highest = std::min(upperAt(major), upperAt(stretchEnd - 1));
      const std::int64_t lowest = std::max(upperAt(major), upperAt(stretchEnd - 1));
      if ((highest >> 32) >= 0 && (lowest >> 32) + 4 <= minorLimit) {
        // All four pixels of each column lie in the picture.
        for (; major < stretchEnd; ++major) {
          const std::int64_t upper = upperAt(major);
          const std::uint32_t levels = levelsAt(upper);
          const auto minor = static_cast<std::int32_t>(upper >> 32);
          if constexpr (kAlongRows) {
            visit(Run{minor, major, 4, false, levels});
          } else {
            visit(Run{major, minor, 4, true, levels});
          }
        }
      } else {
        for (; major < stretchEnd; ++major) {
          const std::int64_t upper = upperAt(major);
          emit(major, static_cast<std::int32_t>(upper >> 32), levelsAt(upper));
        }
      }
    }
    return visit;
  }

  // Whether `hidden` hides every tile the pen may reach in the tile's
  // stretch of the major axis from `major`, its centre going from
  // `centreLow` to `centreHigh` there, the pen reaching `half` either side.
  template <bool kAlongRows>
  bool StretchHidden(const HiddenPixels& hidden, std::int32_t major, double centreLow, double centreHigh,
                     double half) const {
    const auto minorLimit = static_cast<std::int32_t>(kAlongRows ? width_ : height_);
    // As wide as any of the stretch's columns reaches, and a hair more, so that
    // rounding in a column's own sums never takes it past a tile looked at.
    constexpr double kHair = 1e-6;
    const std::int32_t firstMinor = std::max(Floor(std::min(centreLow, centreHigh) - half - kHair), 0);
    const std::int32_t lastMinor = std::min(Floor(std::max(centreLow, centreHigh) + half + kHair), minorLimit - 1);
    const auto majorTile = static_cast<std::uint32_t>(major) >> HiddenPixels::kTileShift;
    for (std::int32_t minorTile = firstMinor >> HiddenPixels::kTileShift;
         minorTile <= (lastMinor >> HiddenPixels::kTileShift); ++minorTile) {
      const auto tile = static_cast<std::uint32_t>(minorTile);
      if (!(kAlongRows ? hidden.TileHidden(tile, majorTile) : hidden.TileHidden(majorTile, tile))) return false;
    }
    return true;
  }

  // The integer nearest to `value`, halves away from zero.
  static std::int64_t Nearest(double value) { return static_cast<std::int64_t>(value < 0 ? value - 0.5 : value + 0.5); }
  static std::int32_t Floor(double value) {
    const auto truncated = static_cast<std::int32_t>(value);
    return truncated - (value < truncated ? 1 : 0);
  }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  const std::uint32_t* wholeColumns_ = WholeColumnTable();
};
