#pragma once
// The phase view's plots: per frequency bin the phase (x, radians), the
// frequency coordinate (y: a pixel row, or the radius in the polar form) and
// the level (z, dB), drawn with an intensity from the floor (0) to 0 dB (1).
// Phase 0 points up from the origin in the polar form, turning clockwise.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/LayeredLinePicture.h"
#include "analyzer/graph/PictureInParts.h"
#include "analyzer/graph/PointPicture.h"

class PhasePlotStyle : public GraphPlotStyle {
 public:
  // maximumStep is in units of π.
  PhasePlotStyle(ColorMap* colorMap, float floor, float maximumStep, bool polar)
      : colorMap_(colorMap), floor_(floor), maximumStep_(maximumStep), polar_(polar) {}

  // The level's intensity in 0..1; NaN counts as 1.
  double Intensity(float level) const;

 protected:
  void ComputeCoordinates(GraphPane& pane, const GraphData& data);

  std::unique_ptr<ColorMap> colorMap_;
  float floor_;
  float maximumStep_;
  bool polar_;
  std::vector<float> columns_;
  std::vector<float> rows_;
};

// Segments between neighbouring bins, each stroked one pixel wide in the
// colour of its intensity, laid over the weaker ones; weak levels and large
// phase steps leave gaps. The segments are set in a picture of the pane that
// the style keeps, strongest first, each laid under those before it, a part
// at a time.
class PhaseLinePlot : public PhasePlotStyle {
 public:
  PhaseLinePlot(ColorMap* colorMap, float floor, float maximumStep)
      : PhasePlotStyle(colorMap, floor, maximumStep, false) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;
  // Whether a picture is still being built: its pane should prepare the
  // bins again, changed or not, until it is shown.
  bool Building() const { return picture_.Building(); }
  // Shows the picture the style it replaces shows, until its own is whole.
  void ShowAsBefore(PhaseLinePlot& replaced) { picture_.ShowAsBefore(replaced.picture_); }

 protected:
  PhaseLinePlot(ColorMap* colorMap, float floor, float maximumStep, bool polar)
      : PhasePlotStyle(colorMap, floor, maximumStep, polar) {}

 private:
  void Start(GraphPane& pane, const GraphData& data, LayeredLinePicture& picture);
  // The segments from bin `from` to the next that are drawn, weakest first.
  void CollectSegments(const GraphData& data);
  // Goes on building the picture until the deadline passes; answers whether
  // it is whole.
  bool Build(LayeredLinePicture& picture, const PictureInParts::Deadline& deadline);

  struct Segment {
    std::uint32_t from;
    double intensity;
  };
  std::vector<Segment> segments_;
  PictureInParts picture_;
  // The segments still to lay, strongest first: those before this one.
  std::size_t unlaid_ = 0;
};

class PolarPhaseLinePlot : public PhaseLinePlot {
 public:
  PolarPhaseLinePlot(ColorMap* colorMap, float floor, float maximumStep)
      : PhaseLinePlot(colorMap, floor, maximumStep, true) {}
};

// Plus-shaped spots of radius 2 fading outwards; the strongest point wins
// each centre pixel. The spots are set in a picture of the pane that the
// style keeps, beside the strongest intensity of each centre pixel.
class PhaseScatterPlot : public PhasePlotStyle {
 public:
  PhaseScatterPlot(ColorMap* colorMap, float floor, float maximumStep)
      : PhasePlotStyle(colorMap, floor, maximumStep, false) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 protected:
  PhaseScatterPlot(ColorMap* colorMap, float floor, float maximumStep, bool polar)
      : PhasePlotStyle(colorMap, floor, maximumStep, polar) {}

 private:
  PointPicture picture_;
  // A float a pixel of the picture, 0 but at `centres_`, the centre pixels
  // the last preparation set.
  std::vector<float> intensities_;
  std::vector<std::uint32_t> centres_;
};

class PolarPhaseScatterPlot : public PhaseScatterPlot {
 public:
  PolarPhaseScatterPlot(ColorMap* colorMap, float floor, float maximumStep)
      : PhaseScatterPlot(colorMap, floor, maximumStep, true) {}
};
