#include "analyzer/graph/LineCoverage.h"

#include <cmath>

namespace {

// The integer nearest to `value` (|value| below 2^23), halves away from
// zero: what lround answers, without the call.
std::int32_t Nearest(float value) {
  const auto truncated = static_cast<std::int32_t>(value);
  const float rest = value - static_cast<float>(truncated);
  return truncated + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

}  // namespace

// Raises the mask run by run to the runs' levels where it holds less. It
// keeps what it needs itself, which the compiler can hold in registers: the
// coverage's own members might be written by any byte written to the mask.
class LineCoverage::Raiser {
 public:
  explicit Raiser(LineCoverage& coverage)
      : coverage_(coverage),
        mask_(coverage.mask_.data()),
        width_(coverage.width_),
        tileRaised_(coverage.tileRaised_.data()),
        tilesAcross_(coverage.tilesAcross_) {}

  void operator()(const SegmentWalk::Run& run) {
    // The tiles first, and what the raise needs read before it writes: a
    // byte written to the mask might, for all the compiler knows, be one of
    // this object's own.
    const auto column = static_cast<std::uint32_t>(run.column);
    const auto row = static_cast<std::uint32_t>(run.row);
    // A run of at most four pixels lies in one tile or two: those of its ends.
    TileRaised(column, row);
    const std::uint32_t along = run.down ? row : column;
    const std::uint32_t end = along + static_cast<std::uint32_t>(run.count - 1);
    if (((end ^ along) >> HiddenPixels::kTileShift) != 0) TileRaised(run.down ? column : end, run.down ? end : row);
    const std::size_t width = width_;
    std::uint8_t* pixel = mask_ + static_cast<std::size_t>(row) * width + column;
    if (run.count == 4 && !run.down) {
      // Four pixels side by side: all at once.
      std::uint32_t held = 0;
      std::memcpy(&held, pixel, sizeof held);
      const __m128i raised =
          _mm_max_epu8(_mm_cvtsi32_si128(static_cast<int>(held)), _mm_cvtsi32_si128(static_cast<int>(run.levels)));
      held = static_cast<std::uint32_t>(_mm_cvtsi128_si32(raised));
      std::memcpy(pixel, &held, sizeof held);
    } else if (run.count == 4) {
      Raise(pixel[0], run.levels);
      Raise(pixel[width], run.levels >> 8);
      Raise(pixel[2 * width], run.levels >> 16);
      Raise(pixel[3 * width], run.levels >> 24);
    } else {
      const std::size_t step = run.down ? width : 1;
      std::uint32_t levels = run.levels;
      for (std::int32_t k = 0; k < run.count; ++k, pixel += step, levels >>= 8) Raise(*pixel, levels);
    }
  }

 private:
  // Without a branch: whether a pixel is raised is as likely as not.
  static void Raise(std::uint8_t& pixel, std::uint32_t level) {
    pixel = std::max(pixel, static_cast<std::uint8_t>(level));
  }
  void TileRaised(std::uint32_t column, std::uint32_t row) {
    const std::uint32_t tile = (row >> HiddenPixels::kTileShift) * tilesAcross_ + (column >> HiddenPixels::kTileShift);
    // Runs of a walk follow each other through a tile.
    if (tile == lastTile_) return;
    lastTile_ = tile;
    if (tileRaised_[tile] == 0) coverage_.NoteTile(tile);
  }

  LineCoverage& coverage_;
  std::uint8_t* mask_;
  std::size_t width_;
  const std::uint8_t* tileRaised_;
  std::uint32_t tilesAcross_;
  std::uint32_t lastTile_ = ~0u;
};

void LineCoverage::Reset(std::uint32_t width, std::uint32_t height) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    walk_.Reset(width, height);
    mask_.assign(static_cast<std::size_t>(width) * height, 0);
    tilesAcross_ = (width + HiddenPixels::kTileSide - 1) >> HiddenPixels::kTileShift;
    const std::uint32_t tilesDown = (height + HiddenPixels::kTileSide - 1) >> HiddenPixels::kTileShift;
    tileRaised_.assign(static_cast<std::size_t>(tilesAcross_) * tilesDown, 0);
  } else {
    Drain([](std::uint32_t, std::uint8_t) { return false; });
  }
  reached_ = {0, 0, 0, 0};
  ++generation_;
  seenCount_ = 0;
}

void LineCoverage::NoteTile(std::uint32_t tile) {
  tileRaised_[tile] = 1;
  const auto side = static_cast<std::int32_t>(HiddenPixels::kTileSide);
  const auto left = static_cast<std::int32_t>(tile % tilesAcross_) * side;
  const auto top = static_cast<std::int32_t>(tile / tilesAcross_) * side;
  reached_ = reached_.Union({left, top, std::min(left + side, static_cast<std::int32_t>(width_)),
                             std::min(top + side, static_cast<std::int32_t>(height_))});
}

bool LineCoverage::SeenBefore(const Point& from, const Point& to) {
  constexpr float kSteps = 4;
  constexpr float kReach = 32767.0f / kSteps;
  std::uint64_t ends = 0;
  for (const float coordinate : {from.x, from.y, to.x, to.y}) {
    // Ends beyond the grid are always drawn.
    if (!(coordinate > -kReach && coordinate < kReach)) return false;
    const auto step = static_cast<std::int16_t>(Nearest(coordinate * kSteps));
    ends = (ends << 16) | static_cast<std::uint16_t>(step);
  }
  constexpr std::size_t kMinimumEntries = 4096;
  if (seen_.size() < kMinimumEntries || seenCount_ * 2 >= seen_.size()) {
    // Grown (or first made) empty: what was seen before is forgotten, which
    // only draws a segment again.
    seen_.assign(std::max(kMinimumEntries, seen_.size() * 2), Seen{});
    seenCount_ = 0;
    ++generation_;
  }
  const std::size_t mask = seen_.size() - 1;
  std::size_t slot = static_cast<std::size_t>((ends * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  while (seen_[slot].generation == generation_) {
    if (seen_[slot].ends == ends) return true;
    slot = (slot + 1) & mask;
  }
  seen_[slot] = {ends, generation_};
  ++seenCount_;
  return false;
}

void LineCoverage::AddSegment(const Point& from, const Point& to, Joins joins) {
  // A segment of no length strokes nothing with flat ends.
  if (from.x == to.x && from.y == to.y) return;
  if (SeenBefore(from, to)) return;
  walk_.Walk(from, to, joins, hidden_, Raiser(*this));
}

void LineCoverage::AddBox(double left, double top, double right, double bottom) {
  const auto firstColumn = static_cast<std::int32_t>(std::max(std::floor(left), 0.0));
  const auto lastColumn = static_cast<std::int32_t>(std::min(std::ceil(right), static_cast<double>(width_)));
  const auto firstRow = static_cast<std::int32_t>(std::max(std::floor(top), 0.0));
  const auto lastRow = static_cast<std::int32_t>(std::min(std::ceil(bottom), static_cast<double>(height_)));
  Raiser raise(*this);
  for (std::int32_t row = firstRow; row < lastRow; ++row) {
    const double high = std::min(bottom, row + 1.0) - std::max(top, static_cast<double>(row));
    for (std::int32_t column = firstColumn; column < lastColumn; ++column) {
      const double wide = std::min(right, column + 1.0) - std::max(left, static_cast<double>(column));
      const auto level = static_cast<std::uint8_t>(std::min(wide * high, 1.0) * 255 + 0.5);
      raise({column, row, 1, false, level});
    }
  }
}
