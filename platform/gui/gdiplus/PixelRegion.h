#pragma once
// A set of whole pixels: the clip of a graphics and the GDI regions. A value
// type over Cairo's regions.

#include <cairo.h>

namespace Gdiplus {

class PixelRegion {
 public:
  PixelRegion() : region_(cairo_region_create()) {}
  PixelRegion(int left, int top, int right, int bottom);
  PixelRegion(const PixelRegion& other) : region_(cairo_region_copy(other.region_)) {}
  PixelRegion& operator=(const PixelRegion& other);
  ~PixelRegion() { cairo_region_destroy(region_); }

  // The pixels whose centres lie inside the rectangle, edges counted on the
  // left and top only, so adjoining rectangles share no pixel.
  static PixelRegion Covering(double x, double y, double width, double height);

  void Intersect(const PixelRegion& other) { cairo_region_intersect(region_, other.region_); }
  void Unite(const PixelRegion& other) { cairo_region_union(region_, other.region_); }
  void Subtract(const PixelRegion& other) { cairo_region_subtract(region_, other.region_); }
  void Xor(const PixelRegion& other) { cairo_region_xor(region_, other.region_); }

  bool IsEmpty() const { return cairo_region_is_empty(region_); }
  int RectangleCount() const { return cairo_region_num_rectangles(region_); }
  cairo_rectangle_int_t Rectangle(int index) const;
  bool Touches(int left, int top, int right, int bottom) const;
  bool ContainsPixel(int x, int y) const { return cairo_region_contains_point(region_, x, y); }

  // Restricts drawing on the context to the region, given in the pixels of
  // the space the matrix names.
  void ClipTo(cairo_t* cr, const cairo_matrix_t& pixels) const;

 private:
  cairo_region_t* region_;
};

}  // namespace Gdiplus
