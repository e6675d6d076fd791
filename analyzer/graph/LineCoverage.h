#pragma once
// How much of each pixel a set of thin lines covers, as a byte a pixel: each
// segment's own anti-aliased coverage, the set keeping the largest at every
// pixel. A segment costs its length in pixels, whatever else the set holds,
// and nothing where the picture it is laid under already hides the tiles it
// crosses. The mask notes the tiles of 8 x 8 pixels it raises, so that a
// drain visits those alone.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/HiddenPixels.h"
#include "analyzer/graph/PixelArea.h"
#include "analyzer/graph/SegmentWalk.h"

class LineCoverage {
 public:
  using Area = PixelArea;

  // An empty mask of width x height pixels.
  void Reset(std::uint32_t width, std::uint32_t height);
  // Pixels `hidden` hides take no coverage: what is laid over them already
  // hides them. The drain notes the pixels it makes hide. Null: none is
  // hidden.
  void HideUnder(HiddenPixels* hidden) { hidden_ = hidden; }
  // The segment stroked one pixel wide with flat ends, but for an end
  // joined to another segment of the same polyline, which reaches on by half
  // the pen's width: a pixel keeps the largest coverage of the segments, not
  // their sum, so two segments that meet in a column must not split it.
  using Joins = SegmentWalk::Joins;
  // A segment whose ends lie within an eighth of a pixel of those of one
  // added since the last drain adds nothing visible to the largest coverage,
  // and is passed over: a trace that goes round the same figure many times
  // costs about one pass.
  void AddSegment(const Point& from, const Point& to, Joins joins);
  // The rectangle from (left, top) to (right, bottom).
  void AddBox(double left, double top, double right, double bottom);

  // Holds the tiles raised since the last drain, as far as they lie in the
  // mask (empty when none is).
  Area Reached() const { return reached_; }

  // Calls lay(index, coverage) for every covered pixel the picture does not
  // hide, `index` counting row by row, in the order of the pixels in the
  // picture, and leaves the mask empty. `lay` answers whether the pixel now
  // hides what is laid under it.
  template <typename Lay>
  void Drain(Lay lay) {
    if (reached_.Empty()) return;
    const auto firstTileRow = static_cast<std::uint32_t>(reached_.top) >> HiddenPixels::kTileShift;
    const auto lastTileRow = static_cast<std::uint32_t>(reached_.bottom - 1) >> HiddenPixels::kTileShift;
    for (std::uint32_t tileRow = firstTileRow; tileRow <= lastTileRow; ++tileRow) {
      // The raised tiles of the row of tiles, row by row of pixels: the
      // picture's memory in its order.
      tilesInRow_.clear();
      std::uint8_t* raised = tileRaised_.data() + static_cast<std::size_t>(tileRow) * tilesAcross_;
      for (std::uint32_t tileColumn = 0; tileColumn < tilesAcross_; ++tileColumn) {
        if (raised[tileColumn] == 0) continue;
        raised[tileColumn] = 0;
        tilesInRow_.push_back(tileColumn);
      }
      const std::uint32_t top = tileRow << HiddenPixels::kTileShift;
      const std::uint32_t bottom = std::min(top + HiddenPixels::kTileSide, height_);
      for (std::uint32_t row = top; row < bottom; ++row) {
        for (const std::uint32_t tileColumn : tilesInRow_) {
          const std::uint32_t left = tileColumn << HiddenPixels::kTileShift;
          const std::uint32_t columns = std::min(HiddenPixels::kTileSide, width_ - left);
          std::uint8_t* levels = mask_.data() + static_cast<std::size_t>(row) * width_ + left;
          std::uint32_t covered = CoveredBits(levels, columns);
          if (covered == 0) continue;
          const std::uint32_t tile = tileRow * tilesAcross_ + tileColumn;
          if (hidden_ != nullptr) covered &= ~static_cast<std::uint32_t>(hidden_->HiddenInRow(tile, row));
          for (; covered != 0; covered &= covered - 1) {
            const auto column = static_cast<std::uint32_t>(__builtin_ctz(covered));
            const auto index = static_cast<std::uint32_t>(levels - mask_.data()) + column;
            if (lay(index, levels[column]) && hidden_ != nullptr) hidden_->Hide(tile, left + column, row);
          }
          if (columns == HiddenPixels::kTileSide) {
            const std::uint64_t clear = 0;
            std::memcpy(levels, &clear, sizeof clear);
          } else {
            std::memset(levels, 0, columns);
          }
        }
      }
    }
    reached_ = {0, 0, 0, 0};
    ++generation_;
    seenCount_ = 0;
  }

 private:
  class Raiser;
  // Notes that `tile`, not yet among them, was raised.
  void NoteTile(std::uint32_t tile);
  // A bit for each of the first `count` (up to 8) levels that is not 0.
  static std::uint32_t CoveredBits(const std::uint8_t* levels, std::uint32_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, levels, count);
    const __m128i zero = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(word)), _mm_setzero_si128());
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(zero)) & 0xFFu;
  }
  // True when a segment with the same ends on the grid of a quarter pixel
  // was added since the last drain; notes the segment otherwise.
  bool SeenBefore(const Point& from, const Point& to);

  SegmentWalk walk_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t tilesAcross_ = 0;
  std::vector<std::uint8_t> mask_;
  // A byte a tile that tells whether the tile was raised since the last
  // drain; the raised tiles of one row of tiles as a drain goes through them.
  std::vector<std::uint8_t> tileRaised_;
  std::vector<std::uint32_t> tilesInRow_;
  Area reached_{0, 0, 0, 0};
  HiddenPixels* hidden_ = nullptr;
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
};
