#pragma once
// The phase tool: the phase view with its correlation meter, and a panel of
// display menus (plot, colours, frequency scale, rectangular or polar form),
// the horizontal and vertical axis fields and the level and phase-step
// filters. Each form keeps its own axis limits, so switching the form brings
// back the limits it was left with. GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/windows/AnalysisToolsChannelNameDependencyList.h"
#include "analyzer/windows/AnalysisToolsNumericField.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/AxisLabelViews.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/PhaseView.h"
#include "analyzer/windows/ScopeStatusNotification.h"

// One tick label: its value (radians on the rectangular phase axis, Hz
// elsewhere), its place in pixels from the pane's left edge or top, its text.
struct PhaseAxisLabel {
  double value;
  double position;
  UString text;
};

class PhaseWindow : public AnalysisWindow {
 public:
  // π as the single-precision value, widened.
  static constexpr double kPi = 3.1415927410125732;
  static constexpr float kAxisGap = 0.001f;
  static constexpr Color kMeterColor{0.54f, 0.86f, 0.96f, 1.0f};

  struct AxisLimits {
    float xMin;
    float xMax;
    float yMin;
    float yMax;
  };

  explicit PhaseWindow(const AnalysisWindowArgs& args);
  ~PhaseWindow() override;

  // The axes brightness and the filters; the axis groups take their own.
  bool NumericFieldChanged(NumericField* field, float value, std::int32_t modifiers) override;

  void SetViewMode(std::int32_t mode);
  void SetColorMode(std::int32_t mode);
  void SetFrequencyScale(std::int32_t mode);
  void SetCoordinates(std::int32_t mode);
  // Binds the eight axis fields to the current form's limits and the rate.
  void ConfigureAxisFields();
  void LayoutHorizontalLabels();
  void LayoutVerticalLabels();
  // Labels at round steps of the axis in units of `divisor`, at most about
  // `maxCount`; none for an axis whose span is empty, inverted or not finite.
  void MakeLinearAxisLabels(std::vector<PhaseAxisLabel>& labels, std::uint32_t maxCount, bool vertical,
                            double divisor) const;
  // ±10^k Hz and 0 on a logarithmic axis; every second one when at most 9 fit.
  void MakeLogAxisLabels(std::vector<PhaseAxisLabel>& labels, std::uint32_t maxCount, bool vertical) const;

  PhaseView& GetPhaseView() { return *view_; }
  CorrelationLevelMeter& Meter() { return *meter_; }
  const AxisLimits& RectangularLimits() const { return rectangular_; }
  const AxisLimits& PolarLimits() const { return polar_; }
  const std::vector<PhaseAxisLabel>& HorizontalLabels() const { return horizontalLabels_; }
  const std::vector<PhaseAxisLabel>& VerticalLabels() const { return verticalLabels_; }
  const std::vector<std::unique_ptr<TextView>>& HorizontalLabelViews() const { return horizontalLabelViews_.Views(); }
  const std::vector<std::unique_ptr<TextView>>& VerticalLabelViews() const { return verticalLabelViews_.Views(); }
  std::int32_t ViewMode() const { return viewMenu_.mode; }
  std::int32_t ColorMode() const { return colorMenu_.mode; }
  const PanelMenu& ViewMenu() const { return viewMenu_; }

  // The panel's fields, for the window's owner and its tests.
  NumericField& AxesField() { return axesField_; }
  NumericField& HorizontalZoom() { return horizontal_.Zoom(); }
  NumericField& HorizontalPosition() { return horizontal_.Position(); }
  NumericField& HorizontalMinimum() { return horizontal_.Minimum(); }
  NumericField& HorizontalMaximum() { return horizontal_.Maximum(); }
  NumericField& VerticalZoom() { return vertical_.Zoom(); }
  NumericField& VerticalPosition() { return vertical_.Position(); }
  NumericField& VerticalMinimum() { return vertical_.Minimum(); }
  NumericField& VerticalMaximum() { return vertical_.Maximum(); }
  NumericField& FloorField() { return floorField_; }
  NumericField& MaxStepField() { return maxStepField_; }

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

 private:
  void BuildDisplayGroup();
  void BuildAxisGroups();
  void BuildFiltersGroup();
  // The axis groups' fields: false refuses the value.
  bool ZoomX(float value);
  bool ZoomY(float value);
  bool CentreX(float value);
  bool CentreY(float value);
  // The axes as they are now become the current form's limits.
  void KeepLimits();
  void PlaceMeter();
  AxisLimits& CurrentLimits() { return view_->Polar() ? polar_ : rectangular_; }
  // One label's place along the pane.
  double LabelPosition(double value, bool vertical) const;
  std::vector<float> LogGridPositions() const;
  void RefreshXLimits();
  void RefreshYLimits();
  void RefreshXZoomAndCentre();
  void RefreshYZoomAndCentre();
  // Takes a limit only at least the gap away from the axis's other one.
  bool SetAxisLimit(bool vertical, bool minimum, float value);

  AxisLimits rectangular_{static_cast<float>(-2 * kPi), static_cast<float>(2 * kPi), 10.0f, 22050.0f};
  AxisLimits polar_{-22050.0f, 22050.0f, -22050.0f, 22050.0f};
  AnalysisToolsChannelNameDependencyList channelNames_;
  std::unique_ptr<PhaseView> view_;
  std::unique_ptr<CorrelationLevelMeter> meter_;
  std::unique_ptr<ScopeStatusNotification> notice_;
  std::vector<PhaseAxisLabel> horizontalLabels_;
  std::vector<PhaseAxisLabel> verticalLabels_;
  AxisLabelViews horizontalLabelViews_{AxisLabelViews::Edge::kBelow};
  AxisLabelViews verticalLabelViews_{AxisLabelViews::Edge::kLeft};

  // Display group.
  std::unique_ptr<TextView> viewTitle_;
  PanelMenu viewMenu_;
  PanelMenu colorMenu_;
  PanelMenu frequencyMenu_;
  PanelMenu coordinatesMenu_;
  std::unique_ptr<TextView> axesLabel_;
  AnalysisToolsNumericField axesField_;
  // Filters group.
  std::unique_ptr<TextView> filtersLabel_;
  AnalysisToolsNumericField floorField_;
  AnalysisToolsNumericField maxStepField_;
  std::unique_ptr<TextView> floorLabel_;
  std::unique_ptr<TextView> maxStepLabel_;
};
