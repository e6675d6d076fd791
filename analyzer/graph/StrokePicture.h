#pragma once
// A polyline's stroke rasterised into a transparent picture the size of a
// pane, of which each draw copies only the part the stroke wrote. The same
// polyline, pen and colour at the same size are not rasterised again: a
// spectrum curve is painted at every paint of its view, and changes only
// with a new spectrum.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/StrokeRaster.h"

class StrokePicture {
 public:
  // True when the picture is `size` in whole pixels.
  bool Fits(const Size& size) const;
  // Replaces the stroke with that of `points` (held as a path holds them),
  // in a picture of `size`.
  void Paint(const std::vector<Point>& points, float penWidth, const Color& color, const Size& size);
  void Draw(Grandel::DrawingContext& context) const;

 private:
  // True when the picture already shows this stroke.
  bool Shows(const std::vector<Point>& points, float penWidth, const Color& color) const;

  StrokeRaster raster_;
  std::unique_ptr<Bmp> picture_;
  Rect written_;
  // What the picture shows; the points compared bit for bit, so that a
  // point that is not a number matches only itself.
  std::vector<Point> shownPoints_;
  float shownPenWidth_ = 0;
  Color shownColor_;
};
