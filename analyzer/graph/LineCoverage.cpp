#include "analyzer/graph/LineCoverage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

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
  if (width != walk_.Width() || height != walk_.Height()) {
    walk_.Reset(width, height);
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
    walk_.Walk(from, to, penWidth, joins, hidden_, raise);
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
  walk_.Walk(from, to, penWidth, joins, nullptr, keep);
  const Area box = left <= right ? Area{left, top, right + 1, bottom + 1} : Area{0, 0, 0, 0};
  Apply(stamps_.Keep(key, box));
}

void LineCoverage::AddBox(double left, double top, double right, double bottom) {
  const auto firstColumn = static_cast<std::int32_t>(std::max(std::floor(left), 0.0));
  const auto lastColumn = static_cast<std::int32_t>(std::min(std::ceil(right), static_cast<double>(walk_.Width())));
  const auto firstRow = static_cast<std::int32_t>(std::max(std::floor(top), 0.0));
  const auto lastRow = static_cast<std::int32_t>(std::min(std::ceil(bottom), static_cast<double>(walk_.Height())));
  const std::uint32_t width = walk_.Width();
  for (std::int32_t row = firstRow; row < lastRow; ++row) {
    const double high = std::min(bottom, row + 1.0) - std::max(top, static_cast<double>(row));
    for (std::int32_t column = firstColumn; column < lastColumn; ++column) {
      const double wide = std::min(right, column + 1.0) - std::max(left, static_cast<double>(column));
      const auto level = static_cast<std::uint8_t>(std::min(wide * high, 1.0) * 255 + 0.5);
      const std::uint32_t index = static_cast<std::uint32_t>(row) * width + static_cast<std::uint32_t>(column);
      if (Raise(index, level)) Reach(column, row);
    }
  }
}
