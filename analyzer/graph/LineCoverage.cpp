#include "analyzer/graph/LineCoverage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The integral up to `into` of how much of a pixel row lies above a level
// `into` below the row's top: a ramp from 0 to 1 across the row.
double RampIntegral(double into) {
  if (into <= 0) return 0;
  if (into >= 1) return into - 0.5;
  return into * into / 2;
}

// How much of the row from `row` to `row + 1` lies above an edge that runs
// straight across a column between the levels `low` and `high` (low <=
// high), on average over the column; `inverse` is 1 / (high - low), 0 for a
// level edge.
double MeanAbove(double low, double high, double inverse, double row) {
  if (high <= row) return 0;
  if (low >= row + 1) return 1;
  if (inverse == 0) return std::min(low - row, 1.0);
  return (RampIntegral(high - row) - RampIntegral(low - row)) * inverse;
}

std::int32_t Floor(double value) {
  const auto truncated = static_cast<std::int32_t>(value);
  return truncated - (value < truncated ? 1 : 0);
}

// The integer nearest to `value` (|value| below 2^23), halves away from
// zero: what lround answers, without the call.
std::int32_t Nearest(float value) {
  const auto truncated = static_cast<std::int32_t>(value);
  const float rest = value - static_cast<float>(truncated);
  return truncated + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

std::uint32_t Bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

void LineCoverage::Reset(std::uint32_t width, std::uint32_t height) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    mask_.assign(static_cast<std::size_t>(width) * height, 0);
    touchedCount_ = 0;
    stamps_.Forget();
  } else if (touchedCount_ != 0) {
    Drain([](std::uint32_t, std::uint8_t) {});
  }
  reached_ = {0, 0, 0, 0};
  ++generation_;
  seenCount_ = 0;
  stamps_.BeginMask();
}

void LineCoverage::Reach(std::int32_t column, std::int32_t row) {
  if (reached_.Empty()) {
    reached_ = {column, row, column + 1, row + 1};
    return;
  }
  reached_.left = std::min(reached_.left, column);
  reached_.top = std::min(reached_.top, row);
  reached_.right = std::max(reached_.right, column + 1);
  reached_.bottom = std::max(reached_.bottom, row + 1);
}

void LineCoverage::Apply(const SegmentStamps::Stamp& stamp) {
  if (touched_.size() < touchedCount_ + stamp.count) touched_.resize(2 * (touchedCount_ + stamp.count));
  const std::uint32_t* indices = stamps_.Indices() + stamp.first;
  const std::uint8_t* levels = stamps_.Levels() + stamp.first;
  const bool raised = hidden_ != nullptr ? RaiseAll<true>(indices, levels, stamp.count)
                                         : RaiseAll<false>(indices, levels, stamp.count);
  if (raised) reached_ = reached_.Union(stamp.box);
}

// Raise for a run of pixels without a branch a pixel: whether a pixel is
// raised is as likely as not.
template <bool kHides>
bool LineCoverage::RaiseAll(const std::uint32_t* indices, const std::uint8_t* levels, std::uint32_t count) {
  std::uint32_t* touched = touched_.data() + touchedCount_;
  std::size_t added = 0;
  bool raised = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t index = indices[i];
    const std::uint8_t level = levels[i];
    const std::uint8_t pixel = mask_[index];
    bool raise = level > pixel;
    if constexpr (kHides) raise = raise & !hidden_->Hidden(index);
    mask_[index] = raise ? level : pixel;
    touched[added] = index;
    added += static_cast<std::size_t>(raise & (pixel == 0));
    raised |= raise;
  }
  touchedCount_ += added;
  return raised;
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

void LineCoverage::AddSegment(const Point& from, const Point& to, float penWidth, Joins joins) {
  const double dx = static_cast<double>(to.x) - from.x;
  const double dy = static_cast<double>(to.y) - from.y;
  // A segment of no length strokes nothing with flat ends.
  if (dx == 0 && dy == 0) return;
  if (SeenBefore(from, to)) return;
  const SegmentStamps::Key key = {Bits(from.x), Bits(from.y), Bits(to.x), Bits(to.y), Bits(penWidth),
                                  (joins.from ? 1u : 0u) | (joins.to ? 2u : 0u)};
  const SegmentStamps::Stamp* stamp = stamps_.Finding() ? stamps_.Find(key) : nullptr;
  if (stamp != nullptr) {
    Apply(*stamp);
  } else {
    Walk(from, to, penWidth, joins, key);
  }
}

void LineCoverage::Walk(const Point& from, const Point& to, float penWidth, Joins joins, const SegmentStamps::Key& key) {
  if (!stamps_.HasRoom()) {
    // Pixels already full or hidden are passed over before their coverage
    // is worked out, and hidden tiles before their pixels are.
    const auto raise = [&](std::size_t index, std::int32_t column, std::int32_t row, auto level) {
      std::uint8_t& pixel = mask_[index];
      if (pixel == 255 || Hidden(index)) return;
      const std::uint8_t covered = level();
      if (covered <= pixel) return;
      if (pixel == 0) {
        Touch(static_cast<std::uint32_t>(index));
        Reach(column, row);
      }
      pixel = covered;
    };
    WalkSegment(from, to, penWidth, joins, hidden_, raise);
    return;
  }
  std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  const auto keep = [&](std::size_t index, std::int32_t column, std::int32_t row, auto level) {
    const std::uint8_t covered = level();
    if (covered == 0) return;
    stamps_.Append(static_cast<std::uint32_t>(index), covered);
    left = std::min(left, column);
    top = std::min(top, row);
    right = std::max(right, column);
    bottom = std::max(bottom, row);
  };
  // A stamp holds every pixel the segment covers, hidden in this mask or not.
  WalkSegment(from, to, penWidth, joins, nullptr, keep);
  const Area box = left <= right ? Area{left, top, right + 1, bottom + 1} : Area{0, 0, 0, 0};
  Apply(stamps_.Keep(key, box));
}

template <typename Pixel>
void LineCoverage::WalkSegment(const Point& from, const Point& to, float penWidth, Joins joins,
                               const HiddenPixels* passOver, Pixel pixel) {
  const double dx = static_cast<double>(to.x) - from.x;
  const double dy = static_cast<double>(to.y) - from.y;
  if (std::abs(dx) >= std::abs(dy)) {
    const bool forward = dx > 0;
    const Point& start = forward ? from : to;
    const Point& end = forward ? to : from;
    WalkAlong(start.x, end.x, start.y, dy / dx, penWidth, forward ? joins : Joins{joins.to, joins.from}, false,
              passOver, pixel);
    return;
  }
  const bool forward = dy > 0;
  const Point& start = forward ? from : to;
  const Point& end = forward ? to : from;
  WalkAlong(start.y, end.y, start.x, dx / dy, penWidth, forward ? joins : Joins{joins.to, joins.from}, true, passOver,
            pixel);
}

template <typename Pixel>
void LineCoverage::WalkAlong(double start, double end, double across, double slope, float penWidth, Joins joins,
                             bool swapped, const HiddenPixels* passOver, Pixel pixel) {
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
    std::size_t index = static_cast<std::size_t>(major) * majorStep + static_cast<std::size_t>(firstMinor) * minorStep;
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

bool LineCoverage::StretchHidden(const HiddenPixels& hidden, std::int32_t major, double centreLow, double centreHigh,
                                 double half, bool swapped) const {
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

void LineCoverage::AddBox(double left, double top, double right, double bottom) {
  const auto firstColumn = static_cast<std::int32_t>(std::max(std::floor(left), 0.0));
  const auto lastColumn = static_cast<std::int32_t>(std::min(std::ceil(right), static_cast<double>(width_)));
  const auto firstRow = static_cast<std::int32_t>(std::max(std::floor(top), 0.0));
  const auto lastRow = static_cast<std::int32_t>(std::min(std::ceil(bottom), static_cast<double>(height_)));
  for (std::int32_t row = firstRow; row < lastRow; ++row) {
    const double high = std::min(bottom, row + 1.0) - std::max(top, static_cast<double>(row));
    for (std::int32_t column = firstColumn; column < lastColumn; ++column) {
      const double wide = std::min(right, column + 1.0) - std::max(left, static_cast<double>(column));
      const auto level = static_cast<std::uint8_t>(std::min(wide * high, 1.0) * 255 + 0.5);
      if (Raise(static_cast<std::uint32_t>(row) * width_ + static_cast<std::uint32_t>(column), level)) Reach(column, row);
    }
  }
}
