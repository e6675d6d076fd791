#pragma once
// A transparent picture of a pane made of single pixels, kept from one set
// of points to the next: a new picture clears only the pixels the last one
// set, rather than a pane-sized bitmap being made and cleared for every
// block, and a draw reads only the rectangle the pixels lie in. The pixels
// are kept premultiplied as they are set, so a draw blends them as they are
// instead of premultiplying that rectangle into a copy first.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/Bmp.h"

class PointPicture {
 public:
  // Starts an empty picture of `size` in whole pixels; false while that has
  // no area.
  bool Begin(const Size& size);
  std::uint32_t Width() const { return bitmap_ ? bitmap_->Width() : 0; }
  std::uint32_t Height() const { return bitmap_ ? bitmap_->Height() : 0; }
  // The pixel at column x and row y, inside the picture, given in straight
  // alpha.
  void Set(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
           std::uint8_t alpha);
  // The same where the pixel is inside the picture and less opaque than
  // `alpha`.
  void SetIfMoreOpaque(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       std::uint8_t alpha);
  void Draw(Grandel::DrawingContext& context) const;
  // Asks for the pixels within `reach` rows of (x, y) ahead of setting them:
  // noise scatters points over a picture larger than the caches, and set in
  // turn each would wait on memory alone. Callers ask this many points ahead.
  static constexpr std::uint32_t kPrefetchAhead = 16;
  void Prefetch(std::uint32_t x, std::uint32_t y, std::uint32_t reach) const;

 private:
  std::unique_ptr<Bmp> bitmap_;
  // The pixels set since Begin, by index, and the rectangle they lie in
  // (right and bottom past its end; empty when left >= right).
  std::vector<std::uint32_t> set_;
  std::uint32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};
