#pragma once
// The XY scope's plot: the left input across, the right input up, for the
// newest 88201 samples, drawn by one of the kit's persistence styles that
// fade (and, by the warp, shrink or spread) the older points. It captures
// like the scope view, always free running, and feeds the two level meters
// and the correlation meter. GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/GraphControlPoint.h"
#include "analyzer/graph/PersistencePlotStyles.h"
#include "analyzer/windows/PictureFollowUp.h"
#include "analyzer/windows/RulerPairs.h"
#include "analyzer/windows/ScopeCapture.h"
#include "analyzer/windows/ScopeViewReports.h"

class CorrelationLevelMeter;
class GraphData;
class GraphPane;
class ScopeLevelMeter;

class ScopeViewXY : public Grandel::View, public GraphControlPointListener, public ScopeViewLink {
 public:
  using TriggerIndicator = ScopeTriggerIndicator;
  using RulerReadout = ScopeRulerReadout;

  enum ViewMode : std::int32_t { kViewLine = 0, kViewScatter = 1 };
  enum ColorMode : std::int32_t { kColorGrayscale = 0, kColorJet = 1 };

  static constexpr float kDefaultAxisEnd = 1.1f;
  static constexpr std::uint32_t kDefaultPersistenceLength = 30000;

  ScopeViewXY();
  ~ScopeViewXY() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  using Grandel::View::SetSize;
  void SetSize(float width, float height) override;

  // 0 Line, 1 Scatter; any other mode leaves the points as they are.
  void SetViewMode(std::int32_t mode);
  std::int32_t GetViewMode() const { return viewMode_; }
  // The persistence settings take effect with UpdatePlotStyle.
  // 0 Grayscale, 1 Color; any other mode draws no points.
  void SetColorMode(std::int32_t mode) { colorMode_ = mode; }
  std::int32_t GetColorMode() const { return colorMode_; }
  // How many of the newest points are drawn.
  void SetPersistenceLength(std::uint32_t length) { persistenceLength_ = length; }
  std::uint32_t GetPersistenceLength() const { return persistenceLength_; }
  // 0 to 1: the colour of the oldest point drawn.
  void SetPersistenceDecay(float decay) { persistenceDecay_ = decay; }
  float GetPersistenceDecay() const { return persistenceDecay_; }
  // -1 to 1: above 0 older points move towards the origin, below 0 away.
  void SetPersistenceWarp(float warp) { persistenceWarp_ = warp; }
  float GetPersistenceWarp() const { return persistenceWarp_; }
  void UpdatePlotStyle();
  // The next block replots the points or rebuilds the axis lines, paused or not.
  void MarkTracesDirty() { tracesDirty_ = true; }
  void MarkOverlaysDirty() { overlaysDirty_ = true; }

  void SetTriggerIndicator(TriggerIndicator* indicator) { triggerIndicator_ = indicator; }
  void SetRulerReadout(RulerReadout* readout) { rulerReadout_ = readout; }
  // Not owned: the left input's (horizontal) meter, the right input's and
  // the correlation meter.
  void SetMeters(ScopeLevelMeter* left, ScopeLevelMeter* right, CorrelationLevelMeter* correlation);

  void SetPaused(bool paused) { capture_.paused = paused; }
  bool Paused() const { return capture_.paused; }
  void SetForceTrigger(bool force) { capture_.forceTrigger = force; }
  void SetSingleSweepArmed(bool armed) { capture_.singleSweepArmed = armed; }

  // 2 / span about the axis centre.
  void SetXZoom(float zoom);
  void SetXOffset(float centre);
  void SetXMin(float value);
  void SetXMax(float value);
  float GetXZoom() const;
  float GetXOffset() const;
  float GetXMin() const;
  float GetXMax() const;
  void SetYZoom(float zoom);
  void SetYOffset(float centre);
  void SetYMin(float value);
  void SetYMax(float value);
  float GetYZoom() const;
  float GetYOffset() const;
  float GetYMin() const;
  float GetYMax() const;
  void SetXTicks(const std::vector<float>& ticks);
  void SetYTicks(const std::vector<float>& ticks);
  void SetDefaultTicks();
  // 0 to 1: the grid and the four axis lines, redrawn at the next block.
  void SetAxesBrightness(float brightness);
  float GetAxesBrightness() const { return axesBrightness_; }

  // Rulers 1 and 3, 2 and 4 move together.
  RulerControlPoint* Ruler(std::size_t index) const { return rulers_.Ruler(index); }
  void ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) override;

  void ProcessBlock(FFTProcessor* engine, std::int32_t frames) override;
  // Always the whole 88201 points, whatever the axes.
  void UpdateCaptureLength();

  GraphPane* Pane() const { return pane_.get(); }
  // Whether a line picture is still being built: the pane shows the one
  // before meanwhile.
  bool BuildingLines() const { return lineStyle_ != nullptr && lineStyle_->Building(); }
  GraphData* Points() const { return points_; }
  const ScopeCapture& Capture() const { return capture_; }

 private:
  enum Overlay : std::int32_t { kHorizontalZero, kVerticalZero, kDiagonal, kAntiDiagonal, kOverlayCount };

  void BuildOverlays();
  void BuildPoints();
  void FramePane();
  void AxesChanged();
  bool ShowsPoints() const { return viewMode_ == kViewLine || viewMode_ == kViewScatter; }
  // What a block does after the capture: the plot replotted when points
  // were `wrote` and moved, or a line picture is still in the making.
  void Replot(bool wrote);
  // Whether the captured points differ from those the newest picture began
  // from; and noting that a picture begins from them.
  bool PointsDiffer() const;
  void RememberPoints();
  void FeedMeters(FFTProcessor& engine);

  TriggerIndicator* triggerIndicator_ = nullptr;
  RulerReadout* rulerReadout_ = nullptr;
  RulerPairs rulers_;
  ScopeLevelMeter* leftMeter_ = nullptr;
  ScopeLevelMeter* rightMeter_ = nullptr;
  CorrelationLevelMeter* correlationMeter_ = nullptr;
  // Owns its plots and rulers.
  std::unique_ptr<GraphPane> pane_;
  std::array<GraphData*, kOverlayCount> overlays_{};
  GraphData* points_ = nullptr;
  // x then y of the points the newest picture began from.
  std::vector<float> plotted_;
  // Points captured while a line picture was built, which it did not take.
  bool pointsWaiting_ = false;
  // Between blocks, a line picture goes on a frame after its last part.
  PictureFollowUp followUp_{[this] { Replot(false); }};
  // The pane's line style while the view draws lines, which builds its
  // picture over several preparations; null otherwise.
  XYPlotWithPersistence* lineStyle_ = nullptr;
  ScopeCapture capture_;
  std::int32_t viewMode_ = kViewScatter;
  std::int32_t colorMode_ = kColorGrayscale;
  float axesBrightness_ = 1.0f;
  bool tracesDirty_ = false;
  bool overlaysDirty_ = false;
  std::uint32_t persistenceLength_ = kDefaultPersistenceLength;
  float persistenceDecay_ = 0.0f;
  float persistenceWarp_ = 0.0f;
};
