#include "analyzer/graph/LayeredLinePicture.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "analyzer/framework/ColorBytes.h"

namespace {

constexpr float kPenWidth = 1.0f;

// value / 255, rounded, for value up to 255 x 255.
std::uint32_t DivideBy255(std::uint32_t value) {
  value += 128;
  return (value + (value >> 8)) >> 8;
}

// A colour premultiplied, in the bitmap's byte order (blue first).
struct PremultipliedColour {
  std::uint32_t bytes[4];
};

PremultipliedColour Premultiplied(const Color& color) {
  const std::uint32_t argb = Grandel::ToARGB(color);
  const std::uint32_t alpha = argb >> 24;
  return {{DivideBy255(((argb >> 0) & 0xFF) * alpha), DivideBy255(((argb >> 8) & 0xFF) * alpha),
           DivideBy255(((argb >> 16) & 0xFF) * alpha), alpha}};
}

// Lays `colour` covering `coverage` of the pixel under what it shows.
void LayUnder(std::uint8_t* pixel, const PremultipliedColour& colour, std::uint8_t coverage) {
  const std::uint32_t showing = DivideBy255((255 - pixel[3]) * coverage);
  for (int k = 0; k < 4; ++k) pixel[k] = static_cast<std::uint8_t>(pixel[k] + DivideBy255(colour.bytes[k] * showing));
}

}  // namespace

void LayeredLinePicture::Begin(const Size& size) {
  const std::uint32_t width = WholePixels(size.width);
  const std::uint32_t height = WholePixels(size.height);
  if (!picture_ || picture_->Width() != width || picture_->Height() != height) {
    picture_ = std::make_unique<Bmp>(width, height, BmpAlpha::kPremultiplied);
    if (picture_->Pixels() != nullptr) std::memset(picture_->Pixels(), 0, picture_->ByteCount());
    opaque_.Reset(width, height);
  } else {
    // Only what the last picture wrote is not clear.
    for (std::int32_t row = written_.top; row < written_.bottom; ++row) {
      const std::size_t first = static_cast<std::size_t>(row) * width + static_cast<std::size_t>(written_.left);
      const auto count = static_cast<std::size_t>(written_.right - written_.left);
      std::memset(picture_->Pixels() + first * Bmp::kBytesPerPixel, 0, count * Bmp::kBytesPerPixel);
    }
    opaque_.ShowAll(written_);
  }
  written_ = {0, 0, 0, 0};
  coverage_.Reset(width, height);
  coverage_.HideUnder(&opaque_);
  walk_.Reset(width, height);
}

void LayeredLinePicture::AddPolyline(const std::vector<Point>& points) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    coverage_.AddSegment(points[i - 1], points[i], kPenWidth, {i > 1, i + 1 < points.size()});
  }
}

void LayeredLinePicture::AddSegmentLayer(const Point& from, const Point& to, const Color& color) {
  std::uint8_t* pixels = picture_->Pixels();
  if (pixels == nullptr) return;
  const PremultipliedColour colour = Premultiplied(color);
  std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  const auto lay = [&](std::size_t index, std::int32_t column, std::int32_t row, auto level) {
    const std::uint8_t coverage = level();
    if (coverage == 0) return;
    std::uint8_t* pixel = pixels + index * Bmp::kBytesPerPixel;
    LayUnder(pixel, colour, coverage);
    left = std::min(left, column);
    top = std::min(top, row);
    right = std::max(right, column);
    bottom = std::max(bottom, row);
  };
  walk_.Walk(from, to, kPenWidth, {false, false}, nullptr, lay);
  if (left <= right) written_ = written_.Union({left, top, right + 1, bottom + 1});
}

void LayeredLinePicture::AddBox(const Rect& box) {
  coverage_.AddBox(box.Left(), box.Top(), static_cast<double>(box.Left()) + box.Width(),
                   static_cast<double>(box.Top()) + box.Height());
}

void LayeredLinePicture::EndLayer(const Color& color) {
  const LineCoverage::Area reached = coverage_.Reached();
  if (reached.Empty() || picture_->Pixels() == nullptr) return;
  written_ = written_.Union(reached);
  const PremultipliedColour colour = Premultiplied(color);
  std::uint8_t* pixels = picture_->Pixels();
  coverage_.Drain([&](std::uint32_t index, std::uint8_t coverage) {
    std::uint8_t* pixel = pixels + static_cast<std::size_t>(index) * Bmp::kBytesPerPixel;
    LayUnder(pixel, colour, coverage);
    if (pixel[3] == 255) opaque_.Hide(index);
  });
}

Rect LayeredLinePicture::Written() const {
  return {static_cast<float>(written_.left), static_cast<float>(written_.top),
          static_cast<float>(written_.right - written_.left), static_cast<float>(written_.bottom - written_.top)};
}

void LayeredLinePicture::Draw(Grandel::DrawingContext& context) const {
  if (picture_ && !written_.Empty()) picture_->Draw(context, Written(), Written());
}
