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
  // Starts an empty picture of `size` in whole pixels. What Draw shows stays
  // until the new one is finished: a picture may take a while to build.
  void Begin(const Size& size);
  // The segments from point `first` to point `last` of the polyline through
  // `points`, stroked one pixel wide with flat ends, but where they join.
  void AddPolyline(const std::vector<Point>& points, std::size_t first, std::size_t last);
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
  // What was built since Begin becomes what Draw shows.
  void Finish();
  // Shows what `other` shows, until a picture of its own is finished: a
  // style that replaces another keeps the picture on the pane meanwhile.
  void ShowAsBefore(LayeredLinePicture& other);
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
  Picture building_;
  Picture shown_;
  // Where the picture built is opaque, so that older layers pass over the tile.
  HiddenPixels opaque_;
};
