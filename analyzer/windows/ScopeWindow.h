#pragma once
// The oscilloscope tool: the two captured inputs as time traces around a
// trigger point, with level meters, two rulers and their readout above the
// traces, and a panel of view, axis, waveform-recognition and trigger
// controls. Axes and rulers are kept in samples and sample values; only the
// horizontal fields and the texts show seconds, at the device's sample rate.
// GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/AxisLabelViews.h"
#include "analyzer/windows/AxisTexts.h"
#include "analyzer/windows/LabelledCheckBox.h"
#include "analyzer/windows/NumericFieldBlue.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/ScopeStatusNotification.h"
#include "analyzer/windows/ScopeView.h"
#include "analyzer/windows/ScopeWindowSettings.h"
#include "analyzer/windows/TBOutputEnableCheckBox.h"
#include "analyzer/windows/TriggerIndicatorLight.h"

class ScopeWindow : public AnalysisWindow,
                    public ScopeRulerReadout,
                    public StringDisplay,
                    public Grandel::MenuItemSelectedListener {
 public:
  enum TimeUnit : std::int32_t { kSeconds = 0, kSamples = 1 };

  static constexpr Size kMinimumSize{500, 400};
  static constexpr Size kMaximumSize{1000, 600};
  static constexpr Size kMeasureFieldSize{75, 13};
  static constexpr Size kDeltaReadoutSize{250, 13};

  explicit ScopeWindow(const AnalysisWindowArgs& args);
  ~ScopeWindow() override;

  // The axes brightness, the trigger's and the measure fields; the axis groups take their own.
  bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) override;
  // The measure fields' texts.
  UString FormatValue(NumericField* field, float value) override;
  void RulersChanged(float low, float high) override;
  // The grow box, and the trigger lamp, which forces triggers while held.
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseUp(int modifiers) override;
  // The time-unit submenu of the horizontal menu.
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

  // The menus' setters; a mode without an item changes only what the mode
  // number alone decides.
  void SetViewMode(std::int32_t mode);
  void SetTimeUnit(std::int32_t unit);
  void SetStabilizeMethod(std::int32_t method);
  void SetTriggerMethod(std::int32_t method);
  void SetShowRulers(bool show);

  void UpdateRulerReadout(float low, float high);
  void LayoutTimeAxisLabels();
  void LayoutLevelAxisLabels();

  ScopeView& TraceView() { return *view_; }
  using AnalysisWindow::Pause;
  ScopeLevelMeter& Meter(std::int32_t index) { return index == 1 ? *meter1_ : *meter2_; }
  TriggerIndicatorLight& TriggerLamp() { return *lamp_; }
  NumericField& LeftMeasureField() { return *leftMeasure_; }
  NumericField& RightMeasureField() { return *rightMeasure_; }
  TextView& DeltaReadout() { return *deltaReadout_; }
  const std::vector<AxisLabel>& TimeLabels() const { return timeLabels_; }
  const std::vector<AxisLabel>& LevelLabels(bool upper) const { return upper ? upperLevelLabels_ : lowerLevelLabels_; }
  // The label views of the time axis, or of the upper or lower level axis.
  const std::vector<std::unique_ptr<TextView>>& TimeLabelViews() const { return timeLabelViews_.Views(); }
  const std::vector<std::unique_ptr<TextView>>& LevelLabelViews(bool upper) const {
    return (upper ? upperLevelViews_ : lowerLevelViews_).Views();
  }
  std::int32_t ViewMode() const { return viewGroup_.mode; }
  std::int32_t TimeUnitShown() const { return timeUnit_; }
  std::int32_t StabilizeMethod() const { return stabilizeGroup_.mode; }
  std::int32_t TriggerMethod() const { return triggerGroup_.mode; }
  const PanelMenu& ViewMenu() const { return viewGroup_; }
  const PanelMenu& TriggerMenu() const { return triggerGroup_; }
  Grandel::DynamicMenu& TimeUnitMenu() { return timeUnitMenu_; }
  NumericField& AxesField() { return *axesField_; }
  NumericField& TriggerLevelField() { return *levelField_; }
  NumericField& HoldoffField() { return *holdoffField_; }
  struct CheckBoxes {
    TBOutputEnableCheckBox* showRuler;
    TBOutputEnableCheckBox* onLeft;
    TBOutputEnableCheckBox* onRight;
    TBOutputEnableCheckBox* onPositive;
    TBOutputEnableCheckBox* onNegative;
    TBOutputEnableCheckBox* magnitude;
  };
  CheckBoxes PanelCheckBoxes() const;

 protected:
  void BuildPanel() override;
  std::vector<GroupFrame> GroupFrames() override;
  void ReadPreferences(WindowPreferences& preferences) override;
  void WritePreferences(WindowPreferences& preferences) override;
  void DeviceAttached(Device& device) override;
  void SampleRateChanged() override;
  void AttachViews(NVEQAnalysisControllerClient& controller, bool attach) override;
  void LayoutRefresh() override;
  void SetPaused(bool paused) override;
  void SpaceTyped() override;

 private:
  void ApplySettings(const ScopeWindowSettings& settings);
  ScopeWindowSettings CurrentSettings() const;
  void BuildViewGroup();
  void BuildAxisGroups();
  void AppendTimeUnits();
  void BuildStabilizeGroup();
  void BuildTriggerGroup();
  // The axis groups' fields: false refuses the value.
  bool ZoomTime(float value);
  bool MoveTime(float value);
  bool LimitTime(bool minimum, float value);
  bool ZoomLevel(float value);
  bool MoveLevel(float value);
  bool LimitLevel(bool minimum, float value);
  void LevelAxisChanged();
  // The horizontal position, minimum and maximum fields in the time unit shown.
  void BindTimeFields();
  void ShowTimeAxisInFields();
  void ShowLevelAxisInFields();
  void TimeAxisChanged();
  void PlaceMeters();
  void PlaceMeasureFields();
  void DetachFromDevice();
  double SecondsPerSample() const;
  bool InSamples() const { return timeUnit_ == kSamples; }
  // Makes, moves and shows label views for `labels`, hiding the rest.
  // Places and shows the views for `labels`, hiding the rest; a level label
  // outside its pane's rows is hidden too.
  void ShowLabels(const std::vector<AxisLabel>& labels, AxisLabelViews& views, float paneTop, float paneBottom);

  ScopeWords words_;
  AnalysisToolsChannelNameDependencyList channelNames_;
  std::unique_ptr<ScopeView> view_;
  std::unique_ptr<ScopeLevelMeter> meter1_;
  std::unique_ptr<ScopeLevelMeter> meter2_;
  std::unique_ptr<ScopeStatusNotification> notice_;
  std::vector<AxisLabel> timeLabels_;
  std::vector<AxisLabel> upperLevelLabels_;
  std::vector<AxisLabel> lowerLevelLabels_;
  AxisLabelViews timeLabelViews_{AxisLabelViews::Edge::kBelow};
  AxisLabelViews upperLevelViews_{AxisLabelViews::Edge::kLeft};
  AxisLabelViews lowerLevelViews_{AxisLabelViews::Edge::kLeft};
  std::unique_ptr<NumericFieldBlue> leftMeasure_;
  std::unique_ptr<NumericFieldBlue> rightMeasure_;
  std::unique_ptr<TextView> deltaReadout_;

  std::unique_ptr<TextView> viewTitle_;
  PanelMenu viewGroup_;
  LabelledCheckBox showRuler_;
  std::unique_ptr<TextView> axesLabel_;
  std::unique_ptr<AnalysisToolsNumericField> axesField_;

  std::int32_t timeUnit_ = kSeconds;
  MenuLabelMap timeUnitLabels_;
  Grandel::DynamicMenu timeUnitMenu_;

  std::unique_ptr<TextView> stabilizeTitle_;
  PanelMenu stabilizeGroup_;
  std::unique_ptr<TextView> triggerTitle_;
  PanelMenu triggerGroup_;
  LabelledCheckBox onLeft_;
  LabelledCheckBox onRight_;
  LabelledCheckBox onPositive_;
  LabelledCheckBox onNegative_;
  LabelledCheckBox magnitude_;
  std::unique_ptr<TextView> levelLabel_;
  std::unique_ptr<AnalysisToolsNumericField> levelField_;
  std::unique_ptr<TextView> holdoffLabel_;
  std::unique_ptr<AnalysisToolsNumericField> holdoffField_;
  std::unique_ptr<TriggerIndicatorLight> lamp_;
  ScopeWindowSettings loaded_;
};
