#pragma once
// A rectangle of whole pixels, right and bottom exclusive.

#include <algorithm>
#include <cstdint>

struct PixelArea {
  std::int32_t left, top, right, bottom;
  bool Empty() const { return left >= right || top >= bottom; }
  // The smallest area holding both.
  PixelArea Union(const PixelArea& other) const {
    if (Empty()) return other;
    if (other.Empty()) return *this;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
  }
};
