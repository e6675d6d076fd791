#pragma once
// The spectrum tool: one or two spectrum graphs with their spectrograms,
// frequency labels under them, level labels beside them, and a control panel
// choosing what is analysed (left, right, both apart, both in one graph,
// their maximum or their difference), the spectrogram's colours, floor and
// opacity and both axes. It keeps its ranges and choices per device; the
// difference of the inputs keeps a level range and floor of its own. Levels
// it shows and stores are the engine's dB; its graphs work in display
// levels, 24 above. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/AxisLabelViews.h"
#include "analyzer/windows/EQPageConsoleClient.h"
#include "analyzer/windows/LabelledCheckBox.h"
#include "analyzer/windows/SpectralAxisSettings.h"
#include "analyzer/windows/SpectralAxisTicks.h"

class FlyingEQReadout;
class NVEQGraphView;
class ScopeStatusNotification;

class SpectralWindow final : public AnalysisWindow, public EQPageConsoleClient, public MouseTrackWarper {
 public:
  // The least distance kept between an axis minimum and maximum.
  static constexpr float kAxisGap = 0.001f;

  explicit SpectralWindow(const AnalysisWindowArgs& args);
  ~SpectralWindow() override;

  // The axes brightness, floor and opacity; the axis groups take their own.
  bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) override;
  // The drag rule of the three frequency fields.
  float WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum, float maximum) override;
  void Draw(Grandel::DrawingContext& context) override;

  void BandSelected(FreqGainControlPoint* handle, std::int32_t band, NVEQGraphView* graph) override;
  void FrequencyAxisChanged() override {}

  void SetViewMode(std::int32_t mode);
  void SetColorMode(std::int32_t mode);
  void SetFrequencyScale(std::int32_t mode);

  std::int32_t ViewMode() const { return view_.mode; }
  std::int32_t ColorMode() const { return color_.mode; }
  const SpectralAxisSettings& StoredAxes() const { return stored_; }
  NVEQGraphView& Graph1() const { return *graph1_; }
  NVEQGraphView& Graph2() const { return *graph2_; }

  // The panel's controls, by what they do.
  struct Fields {
    NumericField& axesBrightness;
    NumericField& frequencyZoom;
    NumericField& frequencyOffset;
    NumericField& frequencyMinimum;
    NumericField& frequencyMaximum;
    NumericField& levelZoom;
    NumericField& levelOffset;
    NumericField& levelMaximum;
    NumericField& levelMinimum;
    NumericField& floor;
    NumericField& opacity;
  };
  Fields PanelFields();
  ButtonView& ShowSpectrumBox() const;
  ButtonView& ShowSpectrogramBox() const;
  TextView& ShowSpectrumLabel() const { return *showSpectrum_.Label(); }
  TextView& ShowSpectrogramLabel() const { return *showSpectrogram_.Label(); }

  // One label of an axis: where it sits along its graph and what it reads.
  struct AxisLabel {
    SpectralAxisTick tick;
    UString text;
    NVEQGraphView* graph;
  };
  const std::vector<AxisLabel>& FrequencyLabels() const { return frequencyLabels_; }
  const std::vector<AxisLabel>& LevelLabels() const { return levelLabels_; }
  // The label views shown now, in the order of their records.
  std::vector<const TextView*> ShownLabelViews(bool frequency) const;

 private:
  void BuildPanel() override;
  std::vector<GroupFrame> GroupFrames() override;
  void ReadPreferences(WindowPreferences& preferences) override;
  void WritePreferences(WindowPreferences& preferences) override;
  void DeviceAttached(Device& device) override;
  void SampleRateChanged() override;
  void OtherValueChanged(Value* value, float display) override;
  void AttachViews(NVEQAnalysisControllerClient& controller, bool attach) override;
  void StartAnalysis(NVEQAnalysisControllerClient& controller) override;
  void LayoutViews(const Size& size) override;
  void LayoutRefresh() override;
  void SetPaused(bool paused) override;

  void BuildViewGroup();
  void BuildAxisGroups();
  void BuildSpectrogramGroup();
  // The axis groups' fields on both graphs: false refuses the value.
  bool ZoomFrequency(float value);
  bool CentreFrequency(float value);
  bool LowestFrequency(float value);
  bool HighestFrequency(float value);
  bool ZoomLevel(float value);
  bool CentreLevel(float value);
  bool LowestLevel(float value);
  bool HighestLevel(float value);
  // The limit fields and labels after a zoom or a move.
  void ShowFrequencyLimits();
  void ShowLevelLimits();
  void RebindToDevice();
  void DetachFromDevice();
  void ReleaseReadouts();
  void LayoutGraphs(const Size& size);
  void ConfigureAxisFields();
  void LayoutFrequencyLabels();
  void LayoutLevelLabels();
  void PlaceLabels(bool frequency);
  void TakeStoredSettingsFromGraph();
  void ShowFrequencyRange();
  void ShowLevelRange();
  template <typename Change>
  void OnBothGraphs(Change change);

  SpectralAxisSettings stored_;
  AnalysisToolsChannelNameDependencyList channelNames_;
  std::unique_ptr<NVEQGraphView> graph1_;
  std::unique_ptr<NVEQGraphView> graph2_;
  std::unique_ptr<FlyingEQReadout> readout1_;
  std::unique_ptr<FlyingEQReadout> readout2_;
  std::unique_ptr<ScopeStatusNotification> notice_;

  std::vector<AxisLabel> frequencyLabels_;
  std::vector<AxisLabel> levelLabels_;
  AxisLabelViews frequencyLabelViews_{AxisLabelViews::Edge::kBelow};
  AxisLabelViews levelLabelViews_{AxisLabelViews::Edge::kLeft};

  // What the graphs show when the window opens, from its settings.
  struct {
    bool spectrum = true;
    bool spectrogram = false;
  } shownAtStart_;
  std::unique_ptr<TextView> viewTitle_;
  PanelMenu view_;
  PanelMenu color_;
  PanelMenu scale_;
  LabelledCheckBox showSpectrum_;
  LabelledCheckBox showSpectrogram_;
  std::unique_ptr<TextView> axesLabel_;
  AnalysisToolsNumericField axesField_;
  std::unique_ptr<TextView> spectrogramTitle_;
  AnalysisToolsNumericField floorField_;
  AnalysisToolsNumericField opacityField_;
  std::unique_ptr<TextView> floorLabel_;
  std::unique_ptr<TextView> opacityLabel_;
};

template <typename Change>
inline void SpectralWindow::OnBothGraphs(Change change) {
  change(*graph1_);
  change(*graph2_);
}
