#pragma once
// Elliptical arcs as cubic curves, and the bounds of cubic curves.

#include <vector>

#include "platform/gui/gdiplus/GdiPlusTypes.h"

namespace Gdiplus {

// The arc's start point followed by three points per cubic curve, at most a
// quarter turn each. Angles are GDI+'s: degrees clockwise from +x, measured
// to the point on the ellipse (not the ellipse's parameter); the sweep is held
// to one turn either way.
std::vector<PointF> ArcAsCurves(double x, double y, double width, double height, double startDegrees,
                                double sweepDegrees);

// Grows the box [minimum, maximum] to hold the cubic curve from p0 to p3.
void IncludeCurve(const PointF& p0, const PointF& p1, const PointF& p2, const PointF& p3, PointF& minimum,
                  PointF& maximum);

}  // namespace Gdiplus
