#pragma once
// How much of each pixel a set of thin lines covers, as a byte a pixel: each
// segment's own anti-aliased coverage, the set keeping the largest at every
// pixel. A segment is walked along its longer axis, one column (or row) at a
// time, and covers the band its pen crosses there, so its cost is its length
// in pixels, whatever else the set holds.

#include <cstdint>
#include <cstring>
#include <vector>

#include "analyzer/framework/Geometry.h"

class LineCoverage {
 public:
  // An empty mask of width x height pixels.
  void Reset(std::uint32_t width, std::uint32_t height);
  // Pixels whose byte in `hidden` (one of every `step` bytes, row by row)
  // is 255 take no coverage: what is laid over them already hides them.
  // Null: none is hidden.
  void HideUnder(const std::uint8_t* hidden, std::size_t step) {
    hidden_ = hidden;
    hiddenStep_ = step;
  }
  // The segment stroked `penWidth` wide with flat ends, but for an end
  // joined to another segment of the same polyline, which reaches on by half
  // the pen's width: a pixel keeps the largest coverage of the segments, not
  // their sum, so two segments that meet in a column must not split it.
  struct Joins {
    bool from, to;
  };
  // A segment whose ends lie within an eighth of a pixel of those of one
  // added since the last drain adds nothing visible to the largest coverage,
  // and is passed over: a trace that goes round the same figure many times
  // costs about one pass.
  void AddSegment(const Point& from, const Point& to, float penWidth, Joins joins);
  // The rectangle from (left, top) to (right, bottom).
  void AddBox(double left, double top, double right, double bottom);

  // The pixels reached since the last drain, as whole rows and columns
  // (empty when none).
  struct Area {
    std::int32_t left, top, right, bottom;  // right and bottom exclusive
    bool Empty() const { return left >= right || top >= bottom; }
  };
  Area Reached() const { return reached_; }

  // Calls visit(column, row, coverage) for every covered pixel, row by row,
  // and leaves the mask empty.
  template <typename Visit>
  void Drain(Visit visit) {
    for (std::int32_t row = reached_.top; row < reached_.bottom; ++row) {
      std::uint8_t* line = mask_.data() + static_cast<std::size_t>(row) * width_;
      std::int32_t column = reached_.left;
      while (column < reached_.right) {
        // Runs of empty pixels are passed over eight at a time.
        if (column + 8 <= reached_.right) {
          std::uint64_t eight = 0;
          std::memcpy(&eight, line + column, sizeof eight);
          if (eight == 0) {
            column += 8;
            continue;
          }
        }
        const std::uint8_t coverage = line[column];
        if (coverage != 0) {
          visit(column, row, coverage);
          line[column] = 0;
        }
        ++column;
      }
    }
    reached_ = {0, 0, 0, 0};
    ++generation_;
    seenCount_ = 0;
  }

 private:
  // Raises the pixel at (column, row) to the fraction `coverage` of it,
  // unless it holds more or is hidden.
  void Cover(std::int32_t column, std::int32_t row, double coverage);
  // A segment walked along x (swapped: along y) from `start` to `end`, its
  // centre at `across` at `start`, rising `slope` a pixel; `joins` for the
  // ends at `start` and `end`.
  void Walk(double start, double end, double across, double slope, float penWidth, Joins joins, bool swapped);
  void Reach(std::int32_t column, std::int32_t row);
  bool Hidden(std::size_t index) const { return hidden_ != nullptr && hidden_[index * hiddenStep_] == 255; }
  // True when a segment with the same ends on the grid of a quarter pixel
  // was added since the last drain; notes the segment otherwise.
  bool SeenBefore(const Point& from, const Point& to);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> mask_;
  Area reached_{0, 0, 0, 0};
  const std::uint8_t* hidden_ = nullptr;
  std::size_t hiddenStep_ = 0;
  // The segments added since the last drain, by their ends on the grid,
  // open-addressed; an entry of an older generation is free.
  struct Seen {
    std::uint64_t ends = 0;
    std::uint32_t generation = 0;
  };
  std::vector<Seen> seen_;
  std::size_t seenCount_ = 0;
  std::uint32_t generation_ = 1;
};
