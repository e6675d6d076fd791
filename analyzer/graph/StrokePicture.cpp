/*
 * Keeps one rasterised stroke between paints: Paint compares its arguments with those it stored
 * last and leaves the bitmap alone when size and stroke both match, and Draw copies out the
 * rectangle that rasterising reported.
 */
#include "analyzer/graph/StrokePicture.h"

#include <cstring>

bool StrokePicture::Fits(const Size& size) const {
  return picture_ && picture_->Width() == WholePixels(size.width) && picture_->Height() == WholePixels(size.height);
}

bool StrokePicture::Shows(const std::vector<Point>& points, float penWidth, const Color& color) const {
  // The counts are compared first, so memcmp stays within both arrays; empty lists skip it, as
  // their data pointers may be null.
  return points.size() == shownPoints_.size() &&
         (points.empty() || std::memcmp(points.data(), shownPoints_.data(), points.size() * sizeof(Point)) == 0) &&
         std::memcmp(&penWidth, &shownPenWidth_, sizeof penWidth) == 0 &&
         std::memcmp(&color, &shownColor_, sizeof color) == 0;
}

void StrokePicture::Paint(const std::vector<Point>& points, float penWidth, const Color& color, const Size& size) {
  if (Fits(size) && Shows(points, penWidth, color)) return;
  shownPoints_ = points;
  shownPenWidth_ = penWidth;
  shownColor_ = color;
  if (!Fits(size)) {
    // Premultiplied, the picture is drawn from its own pixels, not a copy.
    picture_ = std::make_unique<Bmp>(WholePixels(size.width), WholePixels(size.height), BmpAlpha::kPremultiplied);
    // The raster clears only what it wrote itself.
    if (picture_->Pixels() != nullptr) std::memset(picture_->Pixels(), 0, picture_->ByteCount());
  }
  written_ = raster_.Paint(points, penWidth, color, *picture_);
}

void StrokePicture::Draw(Grandel::DrawingContext& context) const {
  // A stroke that reached no pixel leaves an empty rectangle, and nothing is drawn.
  if (picture_ && written_.width > 0 && written_.height > 0) picture_->Draw(context, written_, written_);
}
