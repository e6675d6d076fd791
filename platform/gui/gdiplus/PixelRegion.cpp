/*
 * Builds a pixel set on one owned Cairo region and answers queries through it. Corners may come in
 * either order, fractional rectangles pass through Covering to become whole pixel edges, and
 * assignment swaps in a deep copy. ClipTo goes the other way, walking the region's rectangles to
 * turn them into a path Cairo can clip with.
 */
#include "platform/gui/gdiplus/PixelRegion.h"

#include <algorithm>
#include <cmath>

namespace Gdiplus {

// Equal edges give a width or height of 0, and so an empty region.
PixelRegion::PixelRegion(int left, int top, int right, int bottom) {
  cairo_rectangle_int_t area{std::min(left, right), std::min(top, bottom), std::abs(right - left),
                             std::abs(bottom - top)};
  region_ = cairo_region_create_rectangle(&area);
}

PixelRegion& PixelRegion::operator=(const PixelRegion& other) {
  if (this != &other) {
    cairo_region_t* copy = cairo_region_copy(other.region_);
    cairo_region_destroy(region_);
    region_ = copy;
  }
  return *this;
}

PixelRegion PixelRegion::Covering(double x, double y, double width, double height) {
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  // Pixel i has its centre at i + 0.5; far-away edges are held to what a
  // region can name.
  auto first = [](double edge) { return static_cast<int>(std::clamp(std::ceil(edge - 0.5), -1e9, 1e9)); };
  // Clamping lets a NaN through, and casting one to int is undefined, so this test comes before
  // the first cast.
  if (std::isnan(x) || std::isnan(y) || std::isnan(width) || std::isnan(height)) return PixelRegion();
  // From x = 0.5 and width 2 the edges are 0 and 2: pixels 0 and 1. Edges within 1e9 of zero keep
  // the constructor's difference at 2e9 or less, which an int holds.
  return PixelRegion(first(x), first(y), first(x + width), first(y + height));
}

cairo_rectangle_int_t PixelRegion::Rectangle(int index) const {
  cairo_rectangle_int_t area;
  cairo_region_get_rectangle(region_, index, &area);
  return area;
}

bool PixelRegion::Touches(int left, int top, int right, int bottom) const {
  cairo_rectangle_int_t area{std::min(left, right), std::min(top, bottom), std::abs(right - left),
                             std::abs(bottom - top)};
  // Without area there is no pixel to share, wherever the rectangle lies.
  if (area.width == 0 || area.height == 0) return false;
  return cairo_region_contains_rectangle(region_, &area) != CAIRO_REGION_OVERLAP_OUT;
}

void PixelRegion::ClipTo(cairo_t* cr, const cairo_matrix_t& pixels) const {
  cairo_save(cr);
  cairo_set_matrix(cr, &pixels);
  cairo_new_path(cr);
  for (int i = 0, n = RectangleCount(); i < n; ++i) {
    cairo_rectangle_int_t area = Rectangle(i);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  }
  // The path lives in device space and outlasts the restore, which a clip
  // would not.
  cairo_restore(cr);
  // Narrows the clip the context already has. An empty region leaves an empty path, which shuts
  // out all drawing.
  cairo_clip(cr);
}

}  // namespace Gdiplus
