/*
 * Builds a GDI+ path figure by figure and tracks the current point itself, because the GDI+ line
 * call needs both ends of a segment.
 */
#include "analyzer/framework/Path.h"

namespace Grandel {

using namespace Gdiplus;

Path::Path() { path_.Track(GdipCreatePath(FillModeWinding, path_.out())); }

Path::Path(const Path& other) { path_.Track(GdipClonePath(other.path_.handle(), path_.out())); }

void Path::MoveTo(Point point) {
  current_ = point;
  path_.Track(GdipStartPathFigure(path_.handle()));
}

// MoveTo (10, 10), LineTo (20, 10) and LineTo (20, 30) add two joined segments, the second
// starting at (20, 10).
void Path::LineTo(Point point) {
  path_.Track(GdipAddPathLine(path_.handle(), current_.x, current_.y, point.x, point.y));
  current_ = point;
}

void Path::AddRect(Rect rect) {
  path_.Track(GdipAddPathRectangle(path_.handle(), rect.x, rect.y, rect.width, rect.height));
}

void Path::AddArc(Rect bounds, float startDegrees, float sweepDegrees) {
  path_.Track(
      GdipAddPathArc(path_.handle(), bounds.x, bounds.y, bounds.width, bounds.height, startDegrees, sweepDegrees));
}

void Path::CloseFigure() { path_.Track(GdipClosePathFigure(path_.handle())); }

}  // namespace Grandel
