// The XY scope's panel: its layout table and the groups built on it.

#include <functional>

#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/ScopeWindowXY.h"

namespace {

using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  MenuPlace colorMenu{{20, 33}, Point{30, 30}};
  FieldRow axes{45, 47};
  float horizontalTop = 70;
  float verticalTop = 120;
  Point persistenceTitle{20, 170};
  FieldRow length{185};
  FieldRow decay{200};
  FieldRow warp{215};
} kXYPanel;

constexpr float kLengthSamplesPerPixel = 10;

// Each call allocates its own incrementor, warper and display and keeps no pointer to them, so no
// two fields are given the same objects.
AnalysisWindow::FieldRules SignalRules(float value, float reset, float minimum, float maximum, float sensitivity) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorSignal,
                                          new MouseTrackWarperSignal(sensitivity), new StringDisplaySignal);
}

AnalysisWindow::FieldRules ZoomRules(float value) {
  return AnalysisWindow::FieldRules::Make(value, 1.0f, 0.5f, 100.0f, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

}  // namespace

void ScopeWindowXY::BuildPanel() {
  // The groups come first: BuildAxisGroups reads the view's range into the fields, and
  // BuildPersistenceGroup ends by applying the view mode.
  BuildViewGroup();
  BuildAxisGroups();
  BuildPersistenceGroup();
  LayoutXAxisLabels();
  LayoutYAxisLabels();
}

void ScopeWindowXY::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", panel_layout::kViewTitle);
  // The labels stand in the order of the mode numbers, 0 for Line and 1 for Scatter, so reordering
  // them would change what a stored mode means.
  viewMode_.SetLabels({"Line", "Scatter"});
  // The callback captures this, which holds because the menu is a member of the window. The view
  // mode itself is not applied until BuildPersistenceGroup.
  viewMode_.Attach(ControlPanel(), panel_layout::kViewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();

  colorMode_.SetLabels({"Grayscale", "Color"});
  colorMode_.Attach(ControlPanel(), kXYPanel.colorMenu, false, [this](std::int32_t mode) { SetColorMode(mode); });
  // Until now the mode from the constructor or the preferences has only been stored; this call
  // hands it to the view.
  SetColorMode(colorMode_.mode);
  colorMode_.Fill();

  axesLabel_ = MakeLabel("Axes", kXYPanel.axes.LabelAt());
  PlaceField(fields_.axes, kXYPanel.axes.FieldAt(), true);
  SetFieldRules(fields_.axes,
                AnalysisWindow::FieldRules::Make(view_.GetAxesBrightness(), 1.0f, 0.0f, 1.0f, new IncrementorPercentage,
                                                 new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void ScopeWindowXY::BuildAxisGroups() {
  // Binding true or false as the first argument lets LimitX serve both limit fields. The handlers'
  // bool result tells whether the value was accepted.
  horizontal_.Attach(ControlPanel(), kXYPanel.horizontalTop,
                     {.zoom = std::bind_front(&ScopeWindowXY::ZoomX, this),
                      .position = std::bind_front(&ScopeWindowXY::MoveX, this),
                      .minimum = std::bind_front(&ScopeWindowXY::LimitX, this, true),
                      .maximum = std::bind_front(&ScopeWindowXY::LimitX, this, false)});
  vertical_.Attach(ControlPanel(), kXYPanel.verticalTop,
                   {.zoom = std::bind_front(&ScopeWindowXY::ZoomY, this),
                    .position = std::bind_front(&ScopeWindowXY::MoveY, this),
                    .minimum = std::bind_front(&ScopeWindowXY::LimitY, this, true),
                    .maximum = std::bind_front(&ScopeWindowXY::LimitY, this, false)});
  horizontal_.LinkZoomOnShift(vertical_);
  vertical_.LinkZoomOnShift(horizontal_);
  const float minimum = view_.GetXMin(), maximum = view_.GetXMax();
  // The full axis of -1..1 is 2 wide and gives zoom 1. A range of 0.5..1 gives zoom 4, and the
  // position below becomes its midpoint, 0.75. The range must not be empty, or this divides by
  // zero.
  SetFieldRules(horizontal_.Zoom(), ZoomRules(2 / (maximum - minimum)));
  SetFieldRules(horizontal_.Position(), SignalRules((maximum - minimum) * 0.5f + minimum, 0, -1, 1, 0.001f));
  SetFieldRules(horizontal_.Minimum(), SignalRules(minimum, -1, -2, 2, 0.001f));
  SetFieldRules(horizontal_.Maximum(), SignalRules(maximum, 1, -2, 2, 0.001f));
  // The vertical group asks the view for zoom and position instead of working them out from the
  // limits.
  SetFieldRules(vertical_.Zoom(), ZoomRules(view_.GetYZoom()));
  SetFieldRules(vertical_.Position(), SignalRules(view_.GetYOffset(), 0, -1, 1, 0.001f));
  SetFieldRules(vertical_.Maximum(), SignalRules(view_.GetYMax(), 1, -2, 2, 0.001f));
  SetFieldRules(vertical_.Minimum(), SignalRules(view_.GetYMin(), -1, -2, 2, 0.001f));
}

void ScopeWindowXY::BuildPersistenceGroup() {
  persistenceTitle_ = MakeLabel("Persistence", kXYPanel.persistenceTitle);
  PlaceField(fields_.length, kXYPanel.length.FieldAt(), true);
  // The field's upper limit is the same constant that ChangePersistence checks, so the two have to
  // change together. Reset returns to the view's default length, not to zero.
  SetFieldRules(fields_.length,
                AnalysisWindow::FieldRules::Make(static_cast<float>(view_.GetPersistenceLength()),
                                                 static_cast<float>(ScopeViewXY::kDefaultPersistenceLength), 0,
                                                 kMaxPersistenceLength, new IncrementorSample,
                                                 new MouseTrackWarperSample(nullptr, kLengthSamplesPerPixel),
                                                 new StringDisplaySample));
  PlaceField(fields_.decay, kXYPanel.decay.FieldAt(), true);
  // Decay runs from 0 to 1 and warp from -1 to 1. ChangePersistence tests these two only for being
  // finite, so within the window's code their ranges are stated just here.
  SetFieldRules(fields_.decay, SignalRules(view_.GetPersistenceDecay(), 0, 0, 1, 0.01f));
  PlaceField(fields_.warp, kXYPanel.warp.FieldAt(), true);
  SetFieldRules(fields_.warp, SignalRules(view_.GetPersistenceWarp(), 0, -1, 1, 0.01f));
  lengthLabel_ = MakeLabel("Length", kXYPanel.length.LabelAt());
  decayLabel_ = MakeLabel("Decay", kXYPanel.decay.LabelAt());
  warpLabel_ = MakeLabel("Warp", kXYPanel.warp.LabelAt());
  // Applies the stored view mode, which also places and colours the meters and lays out the
  // vertical labels.
  SetViewMode(viewMode_.mode);
  viewMode_.Fill();
}

std::vector<AnalysisWindow::GroupFrame> ScopeWindowXY::GroupFrames() {
  // One entry per group from top to bottom: its title, the button beside it if there is one, and
  // its lowest field. The titles are null until BuildPanel has made them. A field added below the
  // last one of a group must replace it here.
  return {
      {viewTitle_.get(), Pause(), &fields_.axes},
      {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
      {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
      {persistenceTitle_.get(), nullptr, &fields_.warp},
  };
}
