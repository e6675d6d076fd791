// Images drawn into a graphics, scaled from a source rectangle, with an
// alpha taken from image attributes.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/gui/gdiplus/CallLog.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

namespace Gdiplus {
namespace {

// The one colour matrix the program uses: the identity with its alpha scaled.
// Answers that factor, or nothing for any other matrix.
std::optional<double> AlphaScale(const ColorMatrix& matrix) {
  // The comparison is exact, so an entry that is off by a rounding error makes the matrix
  // unsupported. An identity with 0.5 in the fourth row and column answers 0.5.
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) {
      if (row == 3 && column == 3) continue;
      const REAL identity = row == column ? 1.0f : 0.0f;
      if (matrix.m[row][column] != identity) return std::nullopt;
    }
  }
  return matrix.m[3][3];
}

// Exact as well: 3.0 is whole, 3.0001 is not.
bool IsWhole(double value) { return value == std::floor(value); }

// The pixels from `from` over `length` and the one beside each end that
// interpolation reads, within 0 to `limit`; all of them for a span that is
// no finite number.
std::pair<INT, INT> SourceSpan(double from, double length, INT limit) {
  // A negative length runs backwards from its start: from 10 over -4 covers 6 to 10.
  const double low = std::min(from, from + length);
  const double high = std::max(from, from + length);
  const auto whole = static_cast<double>(limit);
  if (!std::isfinite(low) || !std::isfinite(high)) return {0, limit};
  // Clamped as doubles before the cast, since a value outside INT's range cannot be converted.
  // From 2.5 over 4 within 100 gives 2 - 1 = 1 and 7 + 1 = 8, the second being one past the last
  // pixel.
  return {static_cast<INT>(std::clamp(std::floor(low) - 1, 0.0, whole)),
          static_cast<INT>(std::clamp(std::ceil(high) + 1, 0.0, whole))};
}

// Draws by filling the destination rectangle with the image as a pattern, whose matrix leads from
// destination to source. Sizes may be negative, which mirrors the image: a destination from 20
// over -10 shows source 0 at 20 and source 10 at 10.
Status DrawImage(GpGraphics* graphics, GpImage* image, double dstx, double dsty, double dstwidth, double dstheight,
                 double srcx, double srcy, double srcwidth, double srcheight, double alpha) {
  // An empty side would divide by zero below or give a matrix that cannot be inverted, which Cairo
  // does not accept.
  if (srcwidth == 0 || srcheight == 0 || dstwidth == 0 || dstheight == 0) return Ok;
  const auto [left, right] = SourceSpan(srcx, srcwidth, image->width);
  const auto [top, bottom] = SourceSpan(srcy, srcheight, image->height);
  cairo_surface_t* pixels = image->CurrentSurface(left, top, right, bottom);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pixels);
  // The pattern holds its own reference, so the one received from CurrentSurface can go at once.
  cairo_surface_destroy(pixels);
  const double scaleX = srcwidth / dstwidth;
  const double scaleY = srcheight / dstheight;
  cairo_matrix_t toSource;
  // Cairo applies the step added last first: take off the destination's corner, scale, then add
  // the source's corner. With destination 100 over 50 and source 10 over 100, the scale is 2 and x
  // = 110 reads source (110 - 100) * 2 + 10 = 30.
  cairo_matrix_init_translate(&toSource, srcx, srcy);
  cairo_matrix_scale(&toSource, scaleX, scaleY);
  cairo_matrix_translate(&toSource, -dstx, -dsty);
  cairo_pattern_set_matrix(pattern, &toSource);
  // Pixels copied one to one stay sharp; scaled ones are interpolated, and the
  // edge pixels repeat rather than fade into nothing.
  const bool oneToOne = scaleX == 1 && scaleY == 1 && IsWhole(dstx - srcx) && IsWhole(dsty - srcy);
  cairo_pattern_set_filter(pattern, oneToOne ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_t* cr = graphics->cr;
  cairo_save(cr);
  // Has to come before both the rectangle and the source, because Cairo ties a pattern to the
  // matrix in force when it is set.
  graphics->PlaceOnPixelEdges();
  cairo_new_path(cr);
  cairo_rectangle(cr, dstx, dsty, dstwidth, dstheight);
  // The repeated edge pixels run on without end, so the clip is what keeps the paint inside the
  // destination. It narrows the graphics' own clip, and the restore takes it off again.
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  // The context let go of the pattern at the restore, so this drops the last reference and with it
  // the hold on the surface.
  cairo_pattern_destroy(pattern);
  return Ok;
}

}  // namespace

Status GdipCreateImageAttributes(GpImageAttributes** attributes) {
  if (attributes == nullptr) return InvalidParameter;
  *attributes = nullptr;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *attributes = new GpImageAttributes;
  return Ok;
}

Status GdipDisposeImageAttributes(GpImageAttributes* attributes) {
  if (attributes == nullptr) return InvalidParameter;
  delete attributes;
  return Ok;
}

Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* colorMatrix, const ColorMatrix*, ColorMatrixFlags) {
  if (attributes == nullptr) return InvalidParameter;
  // Both accepted types share the single stored matrix, so a later call with either replaces it.
  if (type != ColorAdjustTypeBitmap && type != ColorAdjustTypeDefault) return NotImplemented;
  // Switching off needs no matrix, so this comes before the null check.
  if (!enable) {
    attributes->bitmapMatrix.reset();
    return Ok;
  }
  if (colorMatrix == nullptr) return InvalidParameter;
  // A matrix that is refused leaves the earlier one in force. As only matrices that pass get
  // stored, GdipDrawImageRectRect can use the factor without checking for its absence.
  if (!AlphaScale(*colorMatrix)) return NotImplemented;
  attributes->bitmapMatrix = *colorMatrix;
  return Ok;
}

Status GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height) {
  // Comes before the argument checks, so refused calls reach it too.
  CountCall("GdipDrawImageRect");
  if (graphics == nullptr || image == nullptr) return InvalidParameter;
  return DrawImage(graphics, image, x, y, width, height, 0, 0, image->width, image->height, 1.0);
}

Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth, REAL dstheight,
                             REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit,
                             const GpImageAttributes* attributes, void*, void*) {
  CountCall("GdipDrawImageRectRect");
  if (graphics == nullptr || image == nullptr) return InvalidParameter;
  if (srcUnit != UnitPixel) return NotImplemented;
  double alpha = 1.0;
  // Attributes without a matrix draw at full alpha, the same as no attributes.
  if (attributes != nullptr && attributes->bitmapMatrix) alpha = *AlphaScale(*attributes->bitmapMatrix);
  return DrawImage(graphics, image, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, alpha);
}

}  // namespace Gdiplus
