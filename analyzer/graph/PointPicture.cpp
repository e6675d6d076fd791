/*
 * Keeps a bitmap the size of the pane in which single pixels are set, and draws just the part that
 * was touched. Begin must open every round: it makes the bitmap fit the size and wipes what the
 * last round set. Set records each pixel it fills and widens the bounds, and from these the next
 * Begin knows what to clear and Draw what to copy. For a size without pixels there is no bitmap,
 * and the other methods do nothing.
 */
#include "analyzer/graph/PointPicture.h"

#include <algorithm>
#include <cstring>

bool PointPicture::Begin(const Size& size) {
  const std::uint32_t width = WholePixels(size.width);
  const std::uint32_t height = WholePixels(size.height);
  if (width == 0 || height == 0) {
    bitmap_.reset();
  } else if (!bitmap_ || bitmap_->Width() != width || bitmap_->Height() != height) {
    bitmap_ = std::make_unique<Bmp>(width, height, BmpAlpha::kPremultiplied);
    std::memset(bitmap_->Pixels(), 0, bitmap_->ByteCount());
  } else {
    std::uint8_t* pixels = bitmap_->Pixels();
    // Clearing the listed pixels costs as much as was drawn, not the whole area; a pixel missing
    // from the list would stay visible in later rounds.
    for (std::size_t i = 0; i < set_.size(); ++i) {
      if (i + kPrefetchAhead < set_.size())
        __builtin_prefetch(pixels + set_[i + kPrefetchAhead] * Bmp::kBytesPerPixel, 1);
      std::memset(pixels + set_[i] * Bmp::kBytesPerPixel, 0, Bmp::kBytesPerPixel);
    }
  }
  // Emptied only now, since the loop above still needs the list.
  set_.clear();
  left_ = top_ = right_ = bottom_ = 0;
  return bitmap_ != nullptr;
}

void PointPicture::Set(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                       std::uint8_t alpha) {
  if (!bitmap_ || x >= bitmap_->Width() || y >= bitmap_->Height()) return;
  const std::uint32_t index = y * bitmap_->Width() + x;
  std::uint32_t before = 0;
  std::memcpy(&before, bitmap_->Pixels() + index * Bmp::kBytesPerPixel, Bmp::kBytesPerPixel);
  // A pixel set before is already listed.
  if (before == 0) set_.push_back(index);
  // Left not below right means nothing is set yet. A first pixel at (5, 7) gives columns 5 to 6
  // and rows 7 to 8, ends exclusive; adding (2, 9) widens them to 2 to 6 and 7 to 10.
  if (left_ >= right_) {
    left_ = x;
    top_ = y;
    right_ = x + 1;
    bottom_ = y + 1;
  } else {
    left_ = std::min(left_, x);
    top_ = std::min(top_, y);
    right_ = std::max(right_, x + 1);
    bottom_ = std::max(bottom_, y + 1);
  }
  bitmap_->SetPixel(x, y, PremultipliedByte(red, alpha), PremultipliedByte(green, alpha),
                    PremultipliedByte(blue, alpha), alpha);
}

void PointPicture::SetIfMoreOpaque(std::uint32_t x, std::uint32_t y, std::uint8_t red, std::uint8_t green,
                                   std::uint8_t blue, std::uint8_t alpha) {
  if (!bitmap_ || x >= bitmap_->Width() || y >= bitmap_->Height()) return;
  const std::size_t index = static_cast<std::size_t>(y) * bitmap_->Width() + x;
  // Byte 3 of a pixel is its alpha. Equal alpha keeps the earlier colour, and an alpha of 0 never
  // sets anything.
  if (alpha <= bitmap_->Pixels()[index * Bmp::kBytesPerPixel + 3]) return;
  Set(x, y, red, green, blue, alpha);
}

void PointPicture::Draw(Grandel::DrawingContext& context) const {
  if (!bitmap_ || left_ >= right_) return;
  // Beyond the set pixels the picture is clear and would change nothing.
  const Rect written{static_cast<float>(left_), static_cast<float>(top_), static_cast<float>(right_ - left_),
                     static_cast<float>(bottom_ - top_)};
  bitmap_->Draw(context, written, written);
}

void PointPicture::Prefetch(std::uint32_t x, std::uint32_t y, std::uint32_t reach) const {
  if (!bitmap_ || x >= bitmap_->Width() || y >= bitmap_->Height()) return;
  // The rows are held inside the bitmap: y = 1 with a reach of 2 covers rows 0 to 3. The test
  // avoids an unsigned wrap below row 0.
  const std::uint32_t first = y >= reach ? y - reach : 0;
  const std::uint32_t last = std::min(y + reach, bitmap_->Height() - 1);
  for (std::uint32_t row = first; row <= last; ++row) {
    __builtin_prefetch(bitmap_->Pixels() + (static_cast<std::size_t>(row) * bitmap_->Width() + x) * Bmp::kBytesPerPixel,
                       1);
  }
}
