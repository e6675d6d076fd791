#include "analyzer/graph/StrokePicture.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t WholePixels(float length) { return length >= 1 ? static_cast<std::uint32_t>(length) : 0u; }

}  // namespace

bool StrokePicture::Fits(const Size& size) const {
  return picture_ && picture_->Width() == WholePixels(size.width) && picture_->Height() == WholePixels(size.height);
}

void StrokePicture::Fit(const Size& size) {
  if (Fits(size)) return;
  picture_ = std::make_unique<Bmp>(WholePixels(size.width), WholePixels(size.height), false);
  // The raster clears only what it wrote itself.
  if (picture_->Pixels() != nullptr) std::memset(picture_->Pixels(), 0, picture_->ByteCount());
}

void StrokePicture::Paint(const std::vector<Point>& points, float penWidth, const Color& color, const Size& size) {
  Fit(size);
  written_ = raster_.Paint(points, penWidth, color, *picture_);
}

void StrokePicture::Clear(const Size& size) {
  Fit(size);
  raster_.Clear(*picture_);
  written_ = {};
}

void StrokePicture::Add(const std::vector<Point>& points, float penWidth, const Color& color) {
  if (!picture_) return;
  const Rect stroke = raster_.PaintOver(points, penWidth, color, *picture_);
  if (stroke.width <= 0 || stroke.height <= 0) return;
  if (written_.width <= 0 || written_.height <= 0) {
    written_ = stroke;
    return;
  }
  const float left = std::min(written_.x, stroke.x);
  const float top = std::min(written_.y, stroke.y);
  const float right = std::max(written_.x + written_.width, stroke.x + stroke.width);
  const float bottom = std::max(written_.y + written_.height, stroke.y + stroke.height);
  written_ = {left, top, right - left, bottom - top};
}

void StrokePicture::Draw(Grandel::DrawingContext& context) const {
  if (picture_ && written_.width > 0 && written_.height > 0) picture_->Draw(context, written_, written_);
}
