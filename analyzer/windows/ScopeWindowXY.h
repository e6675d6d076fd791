#pragma once
// The XY scope tool: the right input plotted against the left as a Lissajous
// figure with a persistence trail, a level meter for each input along its
// axis, the correlation meter, and a panel of four groups (view, horizontal
// axis, vertical axis, persistence). The axes, brightness and persistence
// live in the view; the window keeps the four modes and the controls, and
// its settings in the device's preference group. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/AxisLabelViews.h"
#include "analyzer/windows/AxisTexts.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/ScopeStatusNotification.h"
#include "analyzer/windows/ScopeViewXY.h"

class ScopeWindowXY : public AnalysisWindow, public ScopeViewXY::RulerReadout {
 public:
  static constexpr Color kLeftMeterColor{0.4f, 1.0f, 0.0f, 1.0f};
  static constexpr Color kRightMeterColor{1.0f, 0.1f, 0.1f, 1.0f};
  static constexpr Color kUnplacedMeterColor{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr Color kCorrelationColor{0.54f, 0.86f, 0.96f, 1.0f};
  // The smallest span the minimum and maximum fields leave an axis.
  static constexpr float kAxisGap = 0.001f;
  // What the length field and its stored key hold at most: every captured point.
  static constexpr float kMaxPersistenceLength = 88201;

  explicit ScopeWindowXY(const AnalysisWindowArgs& args);
  ~ScopeWindowXY() override;

  // The axes brightness and the persistence fields; the axis groups take their own.
  bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) override;
  // The XY window shows no ruler readout.
  void RulersChanged(float low, float high) override;
  void MouseUp(int modifiers) override;

  // 0 Line, 1 Scatter; the meters are placed only in these two.
  void SetViewMode(std::int32_t mode);
  // 0 Grayscale, 1 Color.
  void SetColorMode(std::int32_t mode);

  ScopeViewXY& View() { return view_; }
  std::int32_t ViewMode() const { return viewMode_.mode; }
  std::int32_t ColorMode() const { return colorMode_.mode; }
  const std::vector<AxisLabel>& HorizontalLabels() const { return horizontalLabels_; }
  const std::vector<AxisLabel>& VerticalLabels() const { return verticalLabels_; }
  // The views that show the labels; those past the lists' ends are hidden.
  const std::vector<std::unique_ptr<TextView>>& HorizontalLabelViews() const { return horizontalLabelViews_.Views(); }
  const std::vector<std::unique_ptr<TextView>>& VerticalLabelViews() const { return verticalLabelViews_.Views(); }
  const ScopeLevelMeter& LeftMeter() const { return leftMeter_; }
  const ScopeLevelMeter& RightMeter() const { return rightMeter_; }
  const CorrelationLevelMeter& Correlation() const { return correlation_; }
  const TextView* CurrentViewModeText() const { return viewMode_.Current(); }
  const TextView* CurrentColorModeText() const { return colorMode_.Current(); }

  // The fields besides the axis groups'.
  struct Fields {
    AnalysisToolsNumericField axes;
    AnalysisToolsNumericField length, decay, warp;
  };
  Fields& PanelFields() { return fields_; }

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
  void BuildViewGroup();
  void BuildAxisGroups();
  void BuildPersistenceGroup();

  void SetXRange(float minimum, float maximum);
  void SetYRange(float minimum, float maximum);
  // The axis groups' fields: false refuses the value.
  bool ZoomX(float value);
  bool ZoomY(float value);
  bool MoveX(float value);
  bool MoveY(float value);
  bool LimitX(bool minimum, float value);
  bool LimitY(bool minimum, float value);
  bool ChangePersistence(NumericField* field, float value);
  void RefreshHorizontalLimits();
  void RefreshHorizontalZoomPosition();
  void RefreshVerticalLimits();
  void RefreshVerticalZoomPosition();

  void LayoutXAxisLabels();
  void LayoutYAxisLabels();
  void PlaceMeters();
  void ReleaseDevice();
  bool ShowsMeters() const;

  ScopeViewXY view_;
  ScopeLevelMeterHorizontal leftMeter_;
  ScopeLevelMeter rightMeter_;
  CorrelationLevelMeter correlation_;
  ScopeStatusNotification notice_;
  AnalysisToolsChannelNameDependencyList channelNames_;
  Value* meterResetValue_ = nullptr;

  std::unique_ptr<TextView> viewTitle_;
  PanelMenu viewMode_;
  PanelMenu colorMode_;
  std::unique_ptr<TextView> axesLabel_;
  std::unique_ptr<TextView> persistenceTitle_;
  std::unique_ptr<TextView> lengthLabel_, decayLabel_, warpLabel_;
  Fields fields_;

  std::vector<AxisLabel> horizontalLabels_;
  std::vector<AxisLabel> verticalLabels_;
  AxisLabelViews horizontalLabelViews_{AxisLabelViews::Edge::kBelow};
  AxisLabelViews verticalLabelViews_{AxisLabelViews::Edge::kLeft};
};
