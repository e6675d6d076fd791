// Paths kept as GDI+ keeps them: points with their types, figures that a
// start point opens and a close flag ends.

#include <algorithm>
#include <memory>

#include "platform/gui/gdiplus/ArcGeometry.h"
#include "platform/gui/gdiplus/GdiPlus.h"
#include "platform/gui/gdiplus/GdiPlusObjects.h"

namespace Gdiplus {
namespace {

// Exact comparison: ends that differ by a rounding error get a short joining line.
bool SamePoint(const PointF& a, const PointF& b) { return a.X == b.X && a.Y == b.Y; }

// Where a segment begins: a new figure, or the open figure carried on, with a
// line from its last point when the segment starts elsewhere (GDI+ joins the
// pieces of one figure that way).
void BeginSegment(GpPath& path, const PointF& start) {
  // Points and types grow together here, as everywhere in this file, since they are read by the
  // same index. A line (0,0)-(10,0) followed by one from (10,0) adds no start point; one from
  // (12,0) adds a joining line to it.
  if (path.startFigure || path.points.empty()) {
    path.points.push_back(start);
    path.types.push_back(PathPointTypeStart);
    path.startFigure = false;
  } else if (!SamePoint(path.points.back(), start)) {
    path.points.push_back(start);
    path.types.push_back(PathPointTypeLine);
  }
}

}  // namespace

void GpPath::Trace(cairo_t* cr) const {
  cairo_new_path(cr);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The mask takes off the close flag: 0x83, a curve's last point that closes its figure, still
    // reads as type 3.
    const BYTE type = types[i] & PathPointTypePathTypeMask;
    // A curve is stored as two control points and an end; it starts at the point before, already
    // Cairo's current point. The length check keeps a cut-off group from reading past the end.
    if (type == PathPointTypeBezier && i + 2 < points.size()) {
      cairo_curve_to(cr, points[i].X, points[i].Y, points[i + 1].X, points[i + 1].Y, points[i + 2].X, points[i + 2].Y);
      // Leaves i on the curve's end point, where the close flag tested below is kept.
      i += 2;
    } else if (type == PathPointTypeStart) {
      cairo_move_to(cr, points[i].X, points[i].Y);
    } else {
      cairo_line_to(cr, points[i].X, points[i].Y);
    }
    if (types[i] & PathPointTypeCloseSubpath) cairo_close_path(cr);
  }
}

Status GdipCreatePath(FillMode mode, GpPath** path) {
  if (path == nullptr) return InvalidParameter;
  *path = nullptr;
  if (mode != FillModeAlternate && mode != FillModeWinding) return InvalidParameter;
  if (!GdiplusStarted()) return GdiplusNotInitialized;
  *path = new GpPath;
  (*path)->fillMode = mode;
  return Ok;
}

// The copy has its own points and also takes over whether a figure is open, so segments added to
// the clone carry on from the same place. Neither path affects the other afterwards.
Status GdipClonePath(GpPath* path, GpPath** clone) {
  if (clone == nullptr) return InvalidParameter;
  *clone = nullptr;
  if (path == nullptr) return InvalidParameter;
  *clone = new GpPath(*path);
  return Ok;
}

Status GdipDeletePath(GpPath* path) {
  if (path == nullptr) return InvalidParameter;
  delete path;
  return Ok;
}

Status GdipStartPathFigure(GpPath* path) {
  if (path == nullptr) return InvalidParameter;
  // No point is stored until the next segment arrives, so repeated calls add no empty figures.
  path->startFigure = true;
  return Ok;
}

Status GdipClosePathFigure(GpPath* path) {
  if (path == nullptr) return InvalidParameter;
  // The flag goes on the last point stored, and an empty path has none to mark. Closing twice sets
  // the same bit again.
  if (!path->points.empty()) path->types.back() |= PathPointTypeCloseSubpath;
  path->startFigure = true;
  return Ok;
}

Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (path == nullptr) return InvalidParameter;
  BeginSegment(*path, {x1, y1});
  // The end is stored even when it equals the start, so a line of no length still counts as a
  // segment.
  path->points.push_back({x2, y2});
  path->types.push_back(PathPointTypeLine);
  return Ok;
}

Status GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
  if (path == nullptr) return InvalidParameter;
  // An empty rectangle adds nothing and leaves an open figure open.
  if (width == 0 || height == 0) return Ok;
  const PointF corners[] = {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
  path->points.insert(path->points.end(), std::begin(corners), std::end(corners));
  // The rectangle is a closed figure of its own, not joined to what came before. Four types match
  // the four corners; the side back to the first corner comes from the close flag.
  path->types.insert(path->types.end(), {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine,
                                         static_cast<BYTE>(PathPointTypeLine | PathPointTypeCloseSubpath)});
  // Without this the next segment would be joined to the closed rectangle by a line.
  path->startFigure = true;
  return Ok;
}

Status GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  // Written as "not greater than" so that a width or height that is not a number is refused along
  // with zero and negative ones.
  if (path == nullptr || !(width > 0) || !(height > 0)) return InvalidParameter;
  const std::vector<PointF> arc = ArcAsCurves(x, y, width, height, startAngle, sweepAngle);
  // The arc's first point is its start and goes through the joining rule; the rest are curve
  // points. Trace() reads those in threes, so an arc of one curve has 4 points: the start and 3 of
  // type Bezier.
  BeginSegment(*path, arc.front());
  path->points.insert(path->points.end(), arc.begin() + 1, arc.end());
  path->types.insert(path->types.end(), arc.size() - 1, PathPointTypeBezier);
  return Ok;
}

Status GdipGetPointCount(GpPath* path, INT* count) {
  if (path == nullptr || count == nullptr) return InvalidParameter;
  *count = static_cast<INT>(path->points.size());
  return Ok;
}

Status GdipGetPathPoints(GpPath* path, PointF* points, INT count) {
  // The count has to match exactly, so callers ask GdipGetPointCount first and size both arrays by
  // it.
  if (path == nullptr || points == nullptr || count != static_cast<INT>(path->points.size())) {
    return InvalidParameter;
  }
  std::copy(path->points.begin(), path->points.end(), points);
  return Ok;
}

Status GdipGetPathTypes(GpPath* path, BYTE* types, INT count) {
  if (path == nullptr || types == nullptr || count != static_cast<INT>(path->types.size())) {
    return InvalidParameter;
  }
  // The types are handed out with their close flags still set, so a reader has to mask them to get
  // the bare type.
  std::copy(path->types.begin(), path->types.end(), types);
  return Ok;
}

Status GdipGetPathWorldBounds(GpPath* path, RectF* bounds, const void* matrix, const GpPen* pen) {
  if (path == nullptr || bounds == nullptr) return InvalidParameter;
  // Transformed or widened bounds are not asked for by the program.
  if (matrix != nullptr || pen != nullptr) return NotImplemented;
  *bounds = {};
  // An empty path answers Ok with a rectangle of zeros.
  if (path->points.empty()) return Ok;
  // Starting from a real point and not from zero keeps the origin out of the bounds: a single
  // point (5, 7) gives a rectangle at (5, 7) with no size.
  PointF minimum = path->points.front();
  PointF maximum = minimum;
  const auto& points = path->points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const BYTE type = path->types[i] & PathPointTypePathTypeMask;
    // The same grouping as in Trace(), with the added need for a point before the curve. Control
    // points can lie off the curve, so they are not counted as plain points, which could make the
    // bounds too large.
    if (type == PathPointTypeBezier && i > 0 && i + 2 < points.size()) {
      IncludeCurve(points[i - 1], points[i], points[i + 1], points[i + 2], minimum, maximum);
      i += 2;
    } else {
      minimum = {std::min(minimum.X, points[i].X), std::min(minimum.Y, points[i].Y)};
      maximum = {std::max(maximum.X, points[i].X), std::max(maximum.Y, points[i].Y)};
    }
  }
  *bounds = {minimum.X, minimum.Y, maximum.X - minimum.X, maximum.Y - minimum.Y};
  return Ok;
}

}  // namespace Gdiplus
