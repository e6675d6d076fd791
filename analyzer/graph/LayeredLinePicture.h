#pragma once
// A picture of the pane built from layers of thin lines, each layer one
// colour, as a stroke of each layer's path in turn would lay it over the
// layers before. Within a layer a pixel shows the largest coverage any of its
// segments gives it, so a trace that passes the same pixels many times in
// one layer costs its length, not a path of every pass: the layer's coverage
// is gathered first and composited once. Layers are given newest first and
// laid under the picture, so that a pixel newer layers already hide costs
// the older ones nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/HiddenPixels.h"
#include "analyzer/graph/LineCoverage.h"
#include "analyzer/graph/SegmentWalk.h"

class LayeredLinePicture {
 public:
  // Starts an empty picture of `size` in whole pixels.
  void Begin(const Size& size);
  // The polyline through `points`, stroked one pixel wide with flat ends.
  void AddPolyline(const std::vector<Point>& points);
  // The segment from `from` to `to`, stroked one pixel wide with flat ends,
  // laid under the picture in `color` as a layer of its own. It covers each
  // pixel once, so it is laid as it is walked, without a mask. It neither
  // passes over the tiles the picture hides nor marks those it hides: for
  // a lone segment that costs more than it saves, and an opaque pixel takes
  // nothing from what is laid under it anyway.
  void AddSegmentLayer(const Point& from, const Point& to, const Color& color);
  // The rectangle from (left, top) to (right, bottom).
  void AddBox(const Rect& box);
  // Lays what was added since the last layer under the picture in `color`.
  void EndLayer(const Color& color);
  void Draw(Grandel::DrawingContext& context) const;

 private:
  // Premultiplied, as the layers are blended and as a draw blends it, with
  // the rows and columns written.
  struct Picture {
    std::unique_ptr<Bmp> bitmap;
    LineCoverage::Area written{0, 0, 0, 0};
  };

  LineCoverage coverage_;
  SegmentWalk walk_;
  Picture picture_;
  // Where the picture is opaque, so that older layers pass over the tile.
  HiddenPixels opaque_;
};
