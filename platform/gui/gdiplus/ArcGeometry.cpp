#include "platform/gui/gdiplus/ArcGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Gdiplus {
namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2;

// The ellipse's parameter of the point that lies at the angle from the
// centre, unwrapped to stay within half a turn of the angle, so it grows with
// the angle and agrees with it at every quarter turn.
double ParameterOfAngle(double radians, double a, double b) {
  const double parameter = std::atan2(a * std::sin(radians), b * std::cos(radians));
  const double turns = std::round((radians - parameter) / (2 * std::numbers::pi));
  return parameter + turns * 2 * std::numbers::pi;
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

void IncludeValue(double value, float& minimum, float& maximum) {
  minimum = std::min(minimum, static_cast<float>(value));
  maximum = std::max(maximum, static_cast<float>(value));
}

// The curve's extremes along one axis: where its derivative is zero.
void IncludeAxis(double p0, double p1, double p2, double p3, float& minimum, float& maximum) {
  const double a = -p0 + 3 * p1 - 3 * p2 + p3;
  const double b = 2 * (p0 - 2 * p1 + p2);
  const double c = p1 - p0;
  auto valueAt = [&](double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  auto include = [&](double t) {
    if (t > 0 && t < 1) IncludeValue(valueAt(t), minimum, maximum);
  };
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) include(-c / b);
    return;
  }
  const double discriminant = b * b - 4 * a * c;
  if (discriminant < 0) return;
  const double root = std::sqrt(discriminant);
  include((-b + root) / (2 * a));
  include((-b - root) / (2 * a));
}

}  // namespace

std::vector<PointF> ArcAsCurves(double x, double y, double width, double height, double startDegrees,
                                double sweepDegrees) {
  sweepDegrees = std::clamp(sweepDegrees, -360.0, 360.0);
  const double a = width / 2;
  const double b = height / 2;
  const double cx = x + a;
  const double cy = y + b;
  const double first = ParameterOfAngle(Radians(startDegrees), a, b);
  const double last = ParameterOfAngle(Radians(startDegrees + sweepDegrees), a, b);
  auto point = [&](double t) {
    return PointF{static_cast<REAL>(cx + a * std::cos(t)), static_cast<REAL>(cy + b * std::sin(t))};
  };
  std::vector<PointF> points{point(first)};
  const double span = last - first;
  const int pieces = static_cast<int>(std::ceil(std::abs(span) / kQuarterTurn - 1e-9));
  if (pieces <= 0) return points;
  const double step = span / pieces;
  // Control points along the tangents, the usual fraction for a circular arc
  // of that angle, which the ellipse's stretch carries over.
  const double reach = 4.0 / 3.0 * std::tan(step / 4);
  for (int i = 0; i < pieces; ++i) {
    const double t0 = first + i * step;
    const double t1 = i + 1 == pieces ? last : t0 + step;
    points.push_back({static_cast<REAL>(cx + a * (std::cos(t0) - reach * std::sin(t0))),
                      static_cast<REAL>(cy + b * (std::sin(t0) + reach * std::cos(t0)))});
    points.push_back({static_cast<REAL>(cx + a * (std::cos(t1) + reach * std::sin(t1))),
                      static_cast<REAL>(cy + b * (std::sin(t1) - reach * std::cos(t1)))});
    points.push_back(point(t1));
  }
  return points;
}

void IncludeCurve(const PointF& p0, const PointF& p1, const PointF& p2, const PointF& p3, PointF& minimum,
                  PointF& maximum) {
  IncludeValue(p3.X, minimum.X, maximum.X);
  IncludeValue(p3.Y, minimum.Y, maximum.Y);
  IncludeAxis(p0.X, p1.X, p2.X, p3.X, minimum.X, maximum.X);
  IncludeAxis(p0.Y, p1.Y, p2.Y, p3.Y, minimum.Y, maximum.Y);
}

}  // namespace Gdiplus
