#pragma once
// The framework's vector path over a GDI+ path (winding fill), with the
// current point that lines start from.

#include "analyzer/framework/GdiPlusObjects.h"
#include "analyzer/framework/Geometry.h"

namespace Grandel {

class Path {
 public:
  Path();
  // A clone of the other's figures; the current point starts at (0, 0).
  Path(const Path& other);
  Path& operator=(const Path&) = delete;
  virtual ~Path() = default;

  // The current point moves there, and the next segment starts a figure.
  void MoveTo(Point point);
  // A line from the current point, which then moves to the end.
  void LineTo(Point point);
  void AddRect(Rect rect);
  // GDI+ angles: degrees clockwise from +x; the current point stays.
  void AddArc(Rect bounds, float startDegrees, float sweepDegrees);
  void CloseFigure();

  // Moves the current point without starting a figure: callers put it at an
  // arc's end.
  void SetCurrentPoint(Point point) { current_ = point; }
  Gdiplus::GpPath* Handle() const { return path_.handle(); }

 private:
  GdiPlusPath path_;
  Point current_;
};

}  // namespace Grandel
