/*
 * Builds a picture of thin lines from the newest layer down. Begin clears a bitmap; polylines and
 * boxes then gather in a coverage mask that EndLayer blends in one colour under what is there,
 * while AddSegmentLayer blends its single segment at once. Finish swaps the built picture with the
 * shown one, so Draw never meets a half-built picture and the old bitmap can serve the next Begin.
 * Each step that writes pixels also widens the written area, on which clearing and drawing rely.
 */
#include "analyzer/graph/LayeredLinePicture.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "analyzer/framework/ColorBytes.h"

namespace {

// value / 255, rounded, for value up to 255 x 255.
std::uint32_t DivideBy255(std::uint32_t value) {
  // For 200 x 128 = 25600 this gives 25728, then (25728 + 100) >> 8 = 100. The largest input,
  // 65025, reaches 65407, still within 16 bits, so LayUnder can do the same in its lanes.
  value += 128;
  return (value + (value >> 8)) >> 8;
}

// A colour premultiplied, in the bitmap's byte order (blue first), a
// component in each of the four low 16-bit lanes.
struct PremultipliedColour {
  __m128i lanes;
};

PremultipliedColour Premultiplied(const Color& color) {
  const std::uint32_t argb = Grandel::ToARGB(color);
  const std::uint32_t alpha = argb >> 24;
  const auto component = [&](int shift) { return static_cast<short>(DivideBy255(((argb >> shift) & 0xFF) * alpha)); };
  return {_mm_setr_epi16(component(0), component(8), component(16), static_cast<short>(alpha), 0, 0, 0, 0)};
}

// Lays `colour` covering `coverage` of the pixel under what it shows; the
// four components at once, each as DivideBy255 works it out. Answers whether
// the pixel is opaque.
bool LayUnder(std::uint8_t* pixel, const PremultipliedColour& colour, std::uint8_t coverage) {
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, pixel, sizeof bytes);
  // The layer gets only what the pixel leaves free: at alpha 155 and coverage 128 that is 100 x
  // 128 / 255, rounded to 50.
  const std::uint32_t showing = DivideBy255((255 - (bytes >> 24)) * coverage);
  // An opaque pixel takes nothing from what is laid under it.
  if (showing == 0) return bytes >> 24 == 255;
  // Products reach 65025, beyond a signed lane, but the low half kept here and the logical shifts
  // below treat them as unsigned.
  const __m128i product = _mm_mullo_epi16(colour.lanes, _mm_set1_epi16(static_cast<short>(showing)));
  const __m128i rounded = _mm_add_epi16(product, _mm_set1_epi16(128));
  const __m128i shown = _mm_srli_epi16(_mm_add_epi16(rounded, _mm_srli_epi16(rounded, 8)), 8);
  const __m128i laid =
      _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), _mm_setzero_si128()), shown);
  bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(laid, laid)));
  std::memcpy(pixel, &bytes, sizeof bytes);
  return bytes >> 24 == 255;
}

// Lays a segment's runs straight into the picture, as its walk goes.
class SegmentLayer {
 public:
  SegmentLayer(Bmp& bitmap, const PremultipliedColour& colour)
      : pixels_(bitmap.Pixels()), width_(bitmap.Width()), colour_(colour) {}

  void operator()(const SegmentWalk::Run& run) {
    const std::size_t step = (run.down ? width_ : 1) * Bmp::kBytesPerPixel;
    std::uint8_t* pixel =
        pixels_ +
        (static_cast<std::size_t>(run.row) * width_ + static_cast<std::size_t>(run.column)) * Bmp::kBytesPerPixel;
    std::uint32_t levels = run.levels;
    // The coverage of the run's pixels sits in levels, a byte each, the first pixel's lowest.
    for (std::int32_t k = 0; k < run.count; ++k, pixel += step, levels >>= 8) {
      const auto coverage = static_cast<std::uint8_t>(levels);
      // Skipping leaves laid_ unset, so a segment that touches nothing does not widen the written
      // area.
      if (coverage == 0) continue;
      LayUnder(pixel, colour_, coverage);
      laid_ = true;
    }
  }
  // Whether it laid any pixel.
  bool Laid() const { return laid_; }

 private:
  std::uint8_t* pixels_;
  std::size_t width_;
  PremultipliedColour colour_;
  bool laid_ = false;
};

}  // namespace

void LayeredLinePicture::Begin(const Size& size) {
  const std::uint32_t width = WholePixels(size.width);
  const std::uint32_t height = WholePixels(size.height);
  std::unique_ptr<Bmp>& bitmap = building_.bitmap;
  // After Finish, building_ holds the picture shown before; at an unchanged size its bitmap is
  // cleared and used again.
  if (!bitmap || bitmap->Width() != width || bitmap->Height() != height) {
    bitmap = std::make_unique<Bmp>(width, height, BmpAlpha::kPremultiplied);
    if (bitmap->Pixels() != nullptr) std::memset(bitmap->Pixels(), 0, bitmap->ByteCount());
    opaque_.Reset(width, height);
  } else {
    // Only what the last picture built there wrote is not clear.
    const LineCoverage::Area& written = building_.written;
    for (std::int32_t row = written.top; row < written.bottom; ++row) {
      const std::size_t first = static_cast<std::size_t>(row) * width + static_cast<std::size_t>(written.left);
      const auto count = static_cast<std::size_t>(written.right - written.left);
      std::memset(bitmap->Pixels() + first * Bmp::kBytesPerPixel, 0, count * Bmp::kBytesPerPixel);
    }
    opaque_.ShowAll();
  }
  building_.written = {0, 0, 0, 0};
  coverage_.Reset(width, height);
  coverage_.HideUnder(&opaque_);
  walk_.Reset(width, height);
}

void LayeredLinePicture::AddPolyline(const std::vector<Point>& points, std::size_t first, std::size_t last) {
  for (std::size_t i = first + 1; i <= last; ++i) {
    // The flags say whether the polyline goes on before and after the segment. They look at all
    // the points, not at first and last, so a join stays a join where two layers split the line.
    coverage_.AddSegment(points[i - 1], points[i], {i > 1, i + 1 < points.size()});
  }
}

void LayeredLinePicture::AddSegmentLayer(const Point& from, const Point& to, const Color& color) {
  Bmp& bitmap = *building_.bitmap;
  if (bitmap.Pixels() == nullptr) return;
  if (!walk_.Walk(from, to, {false, false}, nullptr, SegmentLayer(bitmap, Premultiplied(color))).Laid()) return;
  // The pen reaches a pixel beyond the ends' own.
  const auto bound = [](double value, std::uint32_t limit) {
    return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  // A segment from x 10.3 to 14.6 marks columns 9 up to 16. Too narrow an area would leave pixels
  // uncleared at the next Begin. The clamp precedes the cast, which is undefined for values beyond
  // the integer's range.
  const LineCoverage::Area reached{bound(std::floor(std::min(from.x, to.x)) - 1, bitmap.Width()),
                                   bound(std::floor(std::min(from.y, to.y)) - 1, bitmap.Height()),
                                   bound(std::ceil(std::max(from.x, to.x)) + 1, bitmap.Width()),
                                   bound(std::ceil(std::max(from.y, to.y)) + 1, bitmap.Height())};
  building_.written = building_.written.Union(reached);
}

void LayeredLinePicture::AddBox(const Rect& box) {
  coverage_.AddBox(box.Left(), box.Top(), static_cast<double>(box.Left()) + box.Width(),
                   static_cast<double>(box.Top()) + box.Height());
}

void LayeredLinePicture::EndLayer(const Color& color) {
  const LineCoverage::Area reached = coverage_.Reached();
  std::uint8_t* pixels = building_.bitmap->Pixels();
  if (reached.Empty() || pixels == nullptr) return;
  building_.written = building_.written.Union(reached);
  const PremultipliedColour colour = Premultiplied(color);
  // Answers for each pixel whether it is opaque now, back to coverage_, which was given opaque_ in
  // Begin.
  coverage_.Drain([&](std::uint32_t index, std::uint8_t coverage) {
    return LayUnder(pixels + static_cast<std::size_t>(index) * Bmp::kBytesPerPixel, colour, coverage);
  });
}

void LayeredLinePicture::Finish() { std::swap(building_, shown_); }

// This is an exchange: other is left with what this one showed, which may be nothing.
void LayeredLinePicture::ShowAsBefore(LayeredLinePicture& other) { std::swap(shown_, other.shown_); }

void LayeredLinePicture::Draw(Grandel::DrawingContext& context) const {
  const LineCoverage::Area& written = shown_.written;
  // Before the first Finish there is no bitmap to show, unless ShowAsBefore brought one.
  if (!shown_.bitmap || written.Empty()) return;
  const Rect area{static_cast<float>(written.left), static_cast<float>(written.top),
                  static_cast<float>(written.right - written.left), static_cast<float>(written.bottom - written.top)};
  shown_.bitmap->Draw(context, area, area);
}
