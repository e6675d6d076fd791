#pragma once
// How much of each pixel a set of thin lines covers, as a byte a pixel: each
// segment's own anti-aliased coverage, the set keeping the largest at every
// pixel. A segment costs its length in pixels, whatever else the set holds.
// What a segment covers is kept for the next mask, where the same segment
// costs a pass over its pixels.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/HiddenPixels.h"
#include "analyzer/graph/PixelArea.h"
#include "analyzer/graph/SegmentStamps.h"
#include "analyzer/graph/SegmentWalk.h"

class LineCoverage {
 public:
  using Area = PixelArea;

  // Keeps what segments covered up to `mostKeptEntries` pixels.
  explicit LineCoverage(std::size_t mostKeptEntries = SegmentStamps::kMostEntries) : stamps_(mostKeptEntries) {}

  // An empty mask of width x height pixels.
  void Reset(std::uint32_t width, std::uint32_t height);
  // Pixels `hidden` hides take no coverage: what is laid over them already
  // hides them. Null: none is hidden.
  void HideUnder(const HiddenPixels* hidden) { hidden_ = hidden; }
  // The segment stroked `penWidth` wide with flat ends, but for an end
  // joined to another segment of the same polyline, which reaches on by half
  // the pen's width: a pixel keeps the largest coverage of the segments, not
  // their sum, so two segments that meet in a column must not split it.
  using Joins = SegmentWalk::Joins;
  // A segment whose ends lie within an eighth of a pixel of those of one
  // added since the last drain adds nothing visible to the largest coverage,
  // and is passed over: a trace that goes round the same figure many times
  // costs about one pass.
  void AddSegment(const Point& from, const Point& to, float penWidth, Joins joins);
  // The rectangle from (left, top) to (right, bottom).
  void AddBox(double left, double top, double right, double bottom);

  // Holds the pixels reached since the last drain (empty when none is).
  Area Reached() const { return reached_; }

  // Calls visit(index, coverage) for every covered pixel, `index` counting
  // row by row, in the order the pixels were first covered, and leaves the
  // mask empty.
  template <typename Visit>
  void Drain(Visit visit) {
    for (std::size_t i = 0; i < touchedCount_; ++i) {
      const std::uint32_t index = touched_[i];
      visit(index, mask_[index]);
      mask_[index] = 0;
    }
    touchedCount_ = 0;
    reached_ = {0, 0, 0, 0};
    ++generation_;
    seenCount_ = 0;
  }

 private:
  // Raises the pixel at `index` to `level` unless it holds more or is
  // hidden; answers whether it did.
  bool Raise(std::uint32_t index, std::uint8_t level) {
    std::uint8_t& pixel = mask_[index];
    if (level <= pixel || Hidden(index)) return false;
    if (pixel == 0) Touch(index);
    pixel = level;
    return true;
  }
  void Touch(std::uint32_t index) {
    if (touchedCount_ == touched_.size()) touched_.resize(std::max<std::size_t>(1024, 2 * touched_.size()));
    touched_[touchedCount_++] = index;
  }
  // Raises the mask by a stamp's pixels.
  void Apply(const SegmentStamps::Stamp& stamp);
  template <bool kHides>
  bool RaiseAll(const std::uint32_t* indices, const std::uint8_t* levels, std::uint32_t count);
  // Walks the segment: into a new stamp while the store has room, straight
  // into the mask otherwise.
  void Walk(const Point& from, const Point& to, float penWidth, Joins joins, const SegmentStamps::Key& key);
  void Reach(std::int32_t column, std::int32_t row);
  bool Hidden(std::size_t index) const { return hidden_ != nullptr && hidden_->Hidden(index); }
  // True when a segment with the same ends on the grid of a quarter pixel
  // was added since the last drain; notes the segment otherwise.
  bool SeenBefore(const Point& from, const Point& to);

  SegmentWalk walk_;
  std::vector<std::uint8_t> mask_;
  // The pixels raised from 0 since the last drain: the first
  // `touchedCount_`.
  std::vector<std::uint32_t> touched_;
  std::size_t touchedCount_ = 0;
  Area reached_{0, 0, 0, 0};
  const HiddenPixels* hidden_ = nullptr;
  // The segments added since the last drain, by their ends on the grid,
  // open-addressed; an entry of an older generation is free.
  struct Seen {
    std::uint64_t ends = 0;
    // Wide enough never to come round again: at 32 bits a program left
    // drawing for weeks would meet entries of a generation 2^32 drains old
    // as if they were new.
    std::uint64_t generation = 0;
  };
  std::vector<Seen> seen_;
  std::size_t seenCount_ = 0;
  std::uint64_t generation_ = 1;
  SegmentStamps stamps_;
};
