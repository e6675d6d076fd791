#pragma once
// The phase tool's plot: per analysis bin the phase of the left input
// relative to the right (across, or as the angle) against frequency (up, or
// as the radius), as lines or spots whose strength follows the bin's level.
// Changes of axes and data only raise requests; the next block applies them,
// so a burst of control changes costs one rebuild. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PhasePlotStyles.h"
#include "analyzer/windows/PictureFollowUp.h"

class CorrelationLevelMeter;
class Device;

class PhaseView : public Grandel::View, public PhaseViewLink {
 public:
  static constexpr std::uint32_t kBins = 8192;
  static constexpr std::int32_t kLine = 0;
  static constexpr std::int32_t kScatter = 1;
  static constexpr std::int32_t kGrayscale = 0;
  static constexpr std::int32_t kColor = 1;
  // A bin not yet measured lies far below any floor.
  static constexpr float kUnmeasuredLevel = -200.0f;

  explicit PhaseView(Device* device);
  ~PhaseView() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;

  void ProcessBlock(FFTProcessor* processor, std::int32_t windows) override;

  // Whole pixels; the plot area follows and the rows are recomputed.
  using Grandel::View::SetSize;
  void SetSize(float width, float height) override;
  void SetViewMode(std::int32_t mode);
  void UpdatePlotStyle();
  void SetLinearFrequency(bool linear);
  void SetPolar(bool polar);
  bool LinearFrequency() const { return linearFrequency_; }
  bool Polar() const { return polar_; }

  // A zoom of 1 shows the axis's full range: -π..π, 10 Hz to half the rate,
  // or ± half the rate in the polar form.
  void SetXZoom(float zoom);
  void SetYZoom(float zoom);
  float GetXZoom() const;
  float GetYZoom() const;
  void SetXCenter(float centre);
  void SetYCenter(float centre);
  void SetXMax(float maximum);
  void SetYMax(float maximum);
  void SetXTicks(const std::vector<float>& ticks);
  void SetYTicks(const std::vector<float>& ticks);

  void UpdateAxesBrightness();
  void UpdateGridStyle();
  void UpdateReferenceLines();
  void UpdateFrequencyCoordinates();
  float GetFilterFloor() const { return filterFloor; }
  float GetMaxDeltaTheta() const { return maxDeltaTheta; }

  // The rate of the device's value 5, or 44100 Hz while it has none.
  float SampleRate() const;
  GraphPane& Pane() { return *pane_; }
  // Whether a line picture is still being built: the pane shows the one
  // before meanwhile.
  bool BuildingLines() const { return lineStyle_ != nullptr && lineStyle_->Building(); }
  GraphData& PhaseData() { return *phaseData_; }
  const GraphData& ReferenceA() const { return *referenceA_; }
  const GraphData& ReferenceB() const { return *referenceB_; }

  // Written by the phase window, which then calls the matching update.
  CorrelationLevelMeter* correlationMeter = nullptr;
  std::int32_t viewMode = kScatter;
  std::int32_t colorMode = kGrayscale;
  float axesBrightness = 1.0f;
  bool dataChanged = false;
  bool axesChanged = false;
  bool paused = false;
  float filterFloor = -80.0f;
  // A fraction of π.
  float maxDeltaTheta = 0.2f;

 private:
  // What a block does after the engine: the plot rebuilt when the bins
  // `computed` changed or a request is set, or a line picture is still in
  // the making, and the pane redrawn.
  void Replot(bool computed);
  float XBaseHalfSpan() const;
  float YBaseHalfSpan() const;
  void RescaleAxes();
  void ShowCorrelation(float correlation);
  void ClearPlotData();

  Device* device_;
  std::unique_ptr<GraphPane> pane_;
  // Owned by the pane once plotted.
  GraphData* referenceA_ = nullptr;
  GraphData* referenceB_ = nullptr;
  GraphData* phaseData_ = nullptr;
  bool linearFrequency_ = false;
  bool polar_ = false;
  // The bins the newest picture began from, at first the unmeasured ones.
  std::vector<float> shownPhases_;
  std::vector<float> shownLevels_;
  // Bins computed while a line picture was built, which it did not take.
  bool binsWaiting_ = false;
  // The pane's line style while the view draws lines, which builds its
  // picture over several preparations; null otherwise.
  PhaseLinePlot* lineStyle_ = nullptr;
  // Between blocks, a line picture goes on a frame after its last part.
  PictureFollowUp followUp_{[this] { Replot(false); }};
};
