#pragma once
// The points of a framework path with their GDI+ point types, for tests that
// check what a path maker built, and point sets to feed plot styles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analyzer/framework/Path.h"
#include "analyzer/graph/GraphData.h"

namespace graphtesting {

struct PathPoint {
  float x, y;
  int type;
  bool operator==(const PathPoint&) const = default;
};

inline std::vector<PathPoint> PointsOf(const Grandel::Path& path) {
  INT count = 0;
  EXPECT_EQ(Gdiplus::GdipGetPointCount(path.Handle(), &count), Gdiplus::Ok);
  std::vector<Gdiplus::PointF> points(count);
  std::vector<BYTE> types(count);
  if (count > 0) {
    EXPECT_EQ(Gdiplus::GdipGetPathPoints(path.Handle(), points.data(), count), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::GdipGetPathTypes(path.Handle(), types.data(), count), Gdiplus::Ok);
  }
  std::vector<PathPoint> result;
  for (INT i = 0; i < count; ++i) {
    result.push_back({points[i].X, points[i].Y, types[i] & Gdiplus::PathPointTypePathTypeMask});
  }
  return result;
}

inline std::vector<PathPoint> FigureStarts(const std::vector<PathPoint>& points) {
  std::vector<PathPoint> starts;
  for (const PathPoint& p : points) {
    if (p.type == Gdiplus::PathPointTypeStart) starts.push_back(p);
  }
  return starts;
}

// Just the positions, for polylines.
inline std::vector<Point> PositionsOf(const Grandel::Path& path) {
  std::vector<Point> positions;
  for (const PathPoint& p : PointsOf(path)) positions.push_back({p.x, p.y});
  return positions;
}

// A point set of (x, y) pairs, with z when levels are given.
inline std::unique_ptr<GraphData> PointSet(const std::vector<Point>& points, const std::vector<float>& levels = {}) {
  auto data = std::make_unique<GraphData>();
  data->Resize(static_cast<std::uint32_t>(points.size()), levels.empty() ? 2 : 3);
  for (std::size_t i = 0; i < points.size(); ++i) {
    data->x[i] = points[i].x;
    data->y[i] = points[i].y;
    if (!levels.empty()) data->z[i] = levels[i];
  }
  return data;
}

}  // namespace graphtesting
