/*
 * Keeps the XY window's lifetime, modes, meters and stored settings in step with its view. The
 * constructor wires the view, meters and notice together and ends with Open(); the destructor
 * closes the frame and then releases the device. Field edits and menu choices go straight into the
 * view, and a change that alters the drawing also marks its traces or overlays dirty. Mode members
 * hold the raw menu values, which ReadPreferences only stores and the panel builders later apply
 * through SetViewMode and SetColorMode.
 */
#include "analyzer/windows/ScopeWindowXY.h"

#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/WindowPreferences.h"

namespace {

namespace keys = PreferenceKeyTable;
constexpr std::int32_t kMeterResetValue = 3;
constexpr float kMeterThickness = 6;
constexpr float kLeftMeterAbovePane = 9;
constexpr float kRightMeterGap = 3;
constexpr float kCorrelationGap = 12;

// Evaluated as an argument to the base constructor, before any member of the window exists, so it
// can draw on nothing but the key table.
AnalysisWindow::FrameStyle XYFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.widthKey = &keys::kXYWindowWidth;
  style.heightKey = &keys::kXYWindowHeight;
  return style;
}

}  // namespace

// notice_ takes the address of view_, which is declared before it and so is constructed earlier
// and destroyed later. The two modes are only stored here; the panel builders push them into the
// view.
ScopeWindowXY::ScopeWindowXY(const AnalysisWindowArgs& args)
    : AnalysisWindow(args, XYFrameStyle()), notice_(this, &view_) {
  channelNames_.SetDevice(args.device);
  viewMode_.mode = ScopeViewXY::kViewScatter;
  colorMode_.mode = ScopeViewXY::kColorJet;

  const Size size = GetSize();
  view_.AttachTo(*this, kPlotOrigin);
  view_.SetSize(size.width - kPlotWidthInset, size.height - kPlotHeightInset);
  view_.SetVisible(true);
  view_.SetRulerReadout(this);
  SetMainView(&view_);

  // The left meter is of a derived class, so the cast gives the list one pointer type. Both meters
  // sit at the origin in a neutral colour until SetViewMode places and colours them.
  for (ScopeLevelMeter* meter : {static_cast<ScopeLevelMeter*>(&leftMeter_), &rightMeter_}) {
    meter->AttachTo(*this, 0, 0);
    meter->SetVisible(true);
    meter->SetColor(kUnplacedMeterColor);
  }
  correlation_.AttachTo(*this, 0, 0);
  correlation_.SetVisible(true);
  correlation_.color = kCorrelationColor;
  correlation_.Invalidate();
  view_.SetMeters(&leftMeter_, &rightMeter_, &correlation_);

  SetStatusNotice(&notice_);
  CentreStatusNotice();

  // Comes last so that the view, the meters and the notice are already attached when the window
  // opens.
  Open();
}

// Once this body ends, the base destructor can no longer reach this class's overrides or members,
// so the frame is closed and the device released here.
ScopeWindowXY::~ScopeWindowXY() {
  CloseFrame();
  ReleaseDevice();
}

// --- modes

void ScopeWindowXY::SetViewMode(std::int32_t mode) {
  // The menu keeps the raw mode while the view gets one of two: mode 7 would draw as Line, yet
  // ShowsMeters() would be false and the meters would be neither moved nor recoloured.
  viewMode_.mode = mode;
  viewMode_.ShowCurrentItem();
  view_.SetViewMode(mode == ScopeViewXY::kViewScatter ? ScopeViewXY::kViewScatter : ScopeViewXY::kViewLine);
  if (ShowsMeters()) {
    PlaceMeters();
    leftMeter_.SetColor(kLeftMeterColor);
    rightMeter_.SetColor(kRightMeterColor);
    correlation_.color = kCorrelationColor;
    correlation_.Invalidate();
  }
  LayoutYAxisLabels();
}

void ScopeWindowXY::SetColorMode(std::int32_t mode) {
  colorMode_.mode = mode;
  colorMode_.ShowCurrentItem();
  // Anything but kColorJet is drawn in grayscale, while colorMode_ keeps the raw value that
  // WritePreferences stores.
  view_.SetColorMode(mode == ScopeViewXY::kColorJet ? ScopeViewXY::kColorJet : ScopeViewXY::kColorGrayscale);
  view_.UpdatePlotStyle();
  view_.MarkTracesDirty();
}

bool ScopeWindowXY::ShowsMeters() const {
  return viewMode_.mode == ScopeViewXY::kViewLine || viewMode_.mode == ScopeViewXY::kViewScatter;
}

// --- the fields

bool ScopeWindowXY::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  // A NaN or infinite brightness is refused before it reaches the view. Fields other than this one
  // go on to ChangePersistence, which answers false for those it does not know.
  if (field == &fields_.axes) {
    if (!std::isfinite(value)) return false;
    view_.SetAxesBrightness(value);
    view_.MarkOverlaysDirty();
    return true;
  }
  return ChangePersistence(field, value);
}

bool ScopeWindowXY::ChangePersistence(NumericField* field, float value) {
  if (field == &fields_.length) {
    // Written as a negated range test so that NaN is refused too. It must precede the cast, which
    // is undefined for values an unsigned integer cannot hold; a fraction is cut off, so 12.7
    // becomes 12.
    if (!(value >= 0 && value <= kMaxPersistenceLength)) return false;
    view_.SetPersistenceLength(static_cast<std::uint32_t>(value));
  } else if (field == &fields_.decay || field == &fields_.warp) {
    if (!std::isfinite(value)) return false;
    if (field == &fields_.decay) {
      view_.SetPersistenceDecay(value);
    } else {
      view_.SetPersistenceWarp(value);
    }
  } else {
    return false;
  }
  // Only an accepted value gets here; the refusals above return without touching the view.
  view_.UpdatePlotStyle();
  view_.MarkTracesDirty();
  return true;
}

void ScopeWindowXY::RulersChanged(float, float) {}

// --- axis labels and meters

void ScopeWindowXY::PlaceMeters() {
  // The pane's frame is relative to the view, so its top is the sum of both offsets. With that top
  // at 35 the left meter covers 26 to 32, leaving 3 pixels. With the view's right edge at 400 the
  // right meter covers 403 to 409 and the correlation meter 412 to 418.
  const Rect frame = view_.GetFrame();
  const Rect pane = view_.Pane()->GetFrame();
  const float paneTop = frame.y + pane.y;
  leftMeter_.SetPosition(frame.x, paneTop - kLeftMeterAbovePane);
  leftMeter_.SetSize(pane.width, kMeterThickness);
  rightMeter_.SetPosition(RightEdge(frame) + kRightMeterGap, paneTop);
  rightMeter_.SetSize(kMeterThickness, pane.height);
  correlation_.SetPosition(RightEdge(frame) + kCorrelationGap, paneTop);
  correlation_.SetSize(kMeterThickness, pane.height);
  for (Grandel::View* meter : {static_cast<Grandel::View*>(&leftMeter_), static_cast<Grandel::View*>(&rightMeter_),
                               static_cast<Grandel::View*>(&correlation_)}) {
    meter->SetVisible(true);
  }
}

void ScopeWindowXY::LayoutRefresh() {
  // Labels and meters are positioned from the view's frame rather than attached to it, so they
  // have to be laid out again here.
  RefreshHorizontalZoomPosition();
  LayoutXAxisLabels();
  LayoutYAxisLabels();
  if (ShowsMeters()) PlaceMeters();
}

// --- the device, the controller and the keys

void ScopeWindowXY::DeviceAttached(Device& device) {
  // The device may have no such value; the meters then go without one. Both meters share the same
  // pointer.
  meterResetValue_ = device.GetGlobalValue(kMeterResetValue);
  if (meterResetValue_) {
    leftMeter_.AttachResetValue(meterResetValue_);
    rightMeter_.AttachResetValue(meterResetValue_);
  }
  notice_.SetDevice(&device);
  channelNames_.Attach(this);
}

void ScopeWindowXY::ReleaseDevice() {
  // The meters let go of the shared value before the window drops its own pointer. This also runs
  // when DeviceAttached found no value.
  leftMeter_.ReleaseResetValue();
  rightMeter_.ReleaseResetValue();
  meterResetValue_ = nullptr;
  notice_.ReleaseDevice();
  channelNames_.Detach(this);
}

void ScopeWindowXY::SampleRateChanged() {
  LayoutXAxisLabels();
  LayoutYAxisLabels();
}

void ScopeWindowXY::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  // view_ is a member and dies with the window, so detaching replaces its address with null.
  controller.SetXYScopeView(attach ? &view_ : nullptr);
}

void ScopeWindowXY::SetPaused(bool paused) { view_.SetPaused(paused); }

void ScopeWindowXY::SpaceTyped() {
  view_.SetForceTrigger(false);
  view_.SetSingleSweepArmed(true);
}

void ScopeWindowXY::MouseUp(int modifiers) {
  AnalysisWindow::MouseUp(modifiers);
  view_.SetForceTrigger(false);
}

// --- settings

void ScopeWindowXY::SetXRange(float minimum, float maximum) {
  // The axis never passes through an empty or inverted span on the way.
  if (minimum < view_.GetXMax()) {
    // Going from 0..1 to -3..-2, the axis passes through -3..1. The caller must pass a minimum
    // below the maximum.
    view_.SetXMin(minimum);
    view_.SetXMax(maximum);
  } else {
    // Going from -1..1 to 2..3, setting the minimum first would invert the axis, so the maximum
    // moves first and the axis passes through -1..3.
    view_.SetXMax(maximum);
    view_.SetXMin(minimum);
  }
}

void ScopeWindowXY::SetYRange(float minimum, float maximum) {
  // Uses the same order as SetXRange, with the same demand on its caller.
  if (minimum < view_.GetYMax()) {
    view_.SetYMin(minimum);
    view_.SetYMax(maximum);
  } else {
    view_.SetYMax(maximum);
    view_.SetYMin(minimum);
  }
}

void ScopeWindowXY::ReadPreferences(WindowPreferences& preferences) {
  float minimum = view_.GetXMin(), maximum = view_.GetXMax();
  if (preferences.ReadRange(keys::kXYXMin, keys::kXYXMax, minimum, maximum, kAxisGap)) SetXRange(minimum, maximum);
  minimum = view_.GetYMin();
  maximum = view_.GetYMax();
  if (preferences.ReadRange(keys::kXYYMin, keys::kXYYMax, minimum, maximum, kAxisGap)) SetYRange(minimum, maximum);
  float brightness = view_.GetAxesBrightness();
  if (preferences.ReadFloat(keys::kXYAxesBrightness, brightness)) {
    view_.SetAxesBrightness(brightness);
    view_.MarkOverlaysDirty();
  }
  // These reads only fill the menus' mode members. The view learns of the view and colour modes
  // when the panel builders apply them.
  preferences.ReadInt(keys::kXYHorizontalMode, horizontal_.Menu().mode);
  preferences.ReadInt(keys::kXYVerticalMode, vertical_.Menu().mode);
  preferences.ReadInt(keys::kXYViewMode, viewMode_.mode);
  preferences.ReadInt(keys::kXYColorMode, colorMode_.mode);
  // Collects the three persistence keys so that the plot style is updated once, and not at all
  // when none was read.
  bool persistenceRead = false;
  std::uint32_t length = view_.GetPersistenceLength();
  if (preferences.ReadCount(keys::kXYPersistenceLength, length)) {
    view_.SetPersistenceLength(length);
    persistenceRead = true;
  }
  float decay = view_.GetPersistenceDecay();
  if (preferences.ReadFloat(keys::kXYPersistenceDecay, decay)) {
    view_.SetPersistenceDecay(decay);
    persistenceRead = true;
  }
  float warp = view_.GetPersistenceWarp();
  if (preferences.ReadFloat(keys::kXYPersistenceWarp, warp)) {
    view_.SetPersistenceWarp(warp);
    persistenceRead = true;
  }
  if (persistenceRead) {
    view_.UpdatePlotStyle();
    view_.MarkTracesDirty();
  }
}

void ScopeWindowXY::WritePreferences(WindowPreferences& preferences) {
  preferences.WriteFloat(keys::kXYXMin, view_.GetXMin());
  preferences.WriteFloat(keys::kXYXMax, view_.GetXMax());
  preferences.WriteFloat(keys::kXYYMin, view_.GetYMin());
  preferences.WriteFloat(keys::kXYYMax, view_.GetYMax());
  preferences.WriteFloat(keys::kXYAxesBrightness, view_.GetAxesBrightness());
  preferences.WriteInt(keys::kXYHorizontalMode, horizontal_.Mode());
  preferences.WriteInt(keys::kXYVerticalMode, vertical_.Mode());
  preferences.WriteInt(keys::kXYViewMode, viewMode_.mode);
  preferences.WriteInt(keys::kXYColorMode, colorMode_.mode);
  preferences.WriteInt(keys::kXYPersistenceLength, static_cast<std::int32_t>(view_.GetPersistenceLength()));
  preferences.WriteFloat(keys::kXYPersistenceDecay, view_.GetPersistenceDecay());
  preferences.WriteFloat(keys::kXYPersistenceWarp, view_.GetPersistenceWarp());
}
