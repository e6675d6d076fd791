#pragma once
// What plot styles prepare from a point set, replayed at every paint.

#include <memory>
#include <vector>

#include "analyzer/framework/Path.h"
#include "analyzer/graph/GraphLayers.h"

class CGPathPlotStyleData : public GraphPlotStyleData {
 public:
  Grandel::Path path;
};

// An entry may be empty.
class PathVectorPlotStyleData : public GraphPlotStyleData {
 public:
  std::vector<std::unique_ptr<Grandel::Path>> paths;
};

// The style drew the data into a picture it keeps itself.
class PreparedPictureStyleData : public GraphPlotStyleData {};

// Path coordinates: NaN names no point, and anything beyond ±2^23 pixels is
// held there, where every renderer still draws it as off the surface.
inline constexpr float kFarthestPixel = 8388608.0f;
bool PathCoordinate(float value, float* coordinate);

// Starts a figure at its first point with coordinates and adds lines to the
// rest; points that name no coordinate are left out.
class Polyline {
 public:
  explicit Polyline(Grandel::Path& path) : path_(path) {}
  // False when the point was left out.
  bool Add(float x, float y);

 private:
  Grandel::Path& path_;
  bool started_ = false;
};

// A polyline that keeps its points, so that a rebuild can tell whether it
// draws anything new.
class PolylinePlotStyleData : public CGPathPlotStyleData {
 public:
  // Adds to the path; only the points it takes are kept (NaN names none).
  void Add(float x, float y);
  bool DrawsSameAs(const GraphPlotStyleData& other) const override;
  const std::vector<Point>& Points() const { return points_; }

 private:
  Polyline polyline_{path};
  std::vector<Point> points_;
};
