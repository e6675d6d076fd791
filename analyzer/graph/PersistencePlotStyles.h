#pragma once
// The XY view's persistence: the newest points of the trace, older ones
// fainter and, by the warp, moved towards (warp > 0) or away from the
// value origin. As a line in 30 age buckets, or as points in a bitmap.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/LayeredLinePicture.h"
#include "analyzer/graph/PictureInParts.h"
#include "analyzer/graph/PointPicture.h"

class PersistencePlotStyle : public GraphPlotStyle {
 public:
  PersistencePlotStyle(ColorMap* colorMap, std::uint32_t length, float decay, float warp)
      : colorMap_(colorMap), length_(length), decay_(decay), warp_(warp) {}

 protected:
  // The kept run of the data: from its first index, m points.
  struct KeptRun {
    std::uint32_t first;
    std::uint32_t count;
  };
  KeptRun Kept(std::uint32_t n) const;
  // Reallocates the scratch to n points; answers whether it did.
  bool Reserve(std::uint32_t n);
  void ComputeAgeFactors(const KeptRun& kept);
  void ComputePixels(GraphPane& pane, const GraphData& data, const KeptRun& kept);

  std::unique_ptr<ColorMap> colorMap_;
  std::uint32_t length_;
  float decay_;
  float warp_;
  std::vector<float> columns_;
  std::vector<float> rows_;
  std::vector<float> factors_;
};

// Each bucket is a polyline stroked one pixel wide in its colour, newer
// buckets over older ones. The buckets are rasterised into a picture of the
// pane when the points change: a trace that goes round the same figure
// hundreds of times in a bucket costs the pixels it crosses, not a path of
// every pass. The picture is built a part at a time.
class XYPlotWithPersistence : public PersistencePlotStyle {
 public:
  static constexpr int kBuckets = 30;
  using PersistencePlotStyle::PersistencePlotStyle;
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  // A bucket whose points all fall inside one pixel shows as a dot.
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;
  // Whether a picture is still being built: its pane should prepare the
  // points again, changed or not, until it is shown.
  bool Building() const { return picture_.Building(); }
  // Shows the picture the style it replaces shows, until its own is whole.
  void ShowAsBefore(XYPlotWithPersistence& replaced) { picture_.ShowAsBefore(replaced.picture_); }

 private:
  struct Bucket {
    std::vector<Point> points;
    Point least, most;  // the corners of the points' bounds
  };
  void Start(GraphPane& pane, const GraphData& data, LayeredLinePicture& picture);
  void FillBuckets(const KeptRun& kept);
  // Goes on building the picture until the deadline passes; answers whether
  // it is whole.
  bool Build(LayeredLinePicture& picture, const PictureInParts::Deadline& deadline);

  Bucket buckets_[kBuckets];
  PictureInParts picture_;
  // Where the building goes on: the bucket, newest first, and the point
  // its next segment starts from.
  int bucket_ = 0;
  std::size_t point_ = 0;
};

// Each kept point one pixel in its colour by age, the newest on top. The
// points are set in a picture of the pane that the style keeps.
class XYScatterPlotWithPersistence : public PersistencePlotStyle {
 public:
  using PersistencePlotStyle::PersistencePlotStyle;
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 private:
  struct PointColour {
    std::uint8_t red, green, blue, alpha;
  };
  // Each kept point's colour by its age, which only the point count changes.
  void ComputeColours(const KeptRun& kept);

  std::vector<PointColour> colours_;
  PointPicture picture_;
};
