#include "analyzer/windows/ScopeWindowXY.h"

#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/WindowPreferences.h"

namespace {

namespace keys = PreferenceKeyTable;
using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  Point viewTitle{20, 0};
  MenuPlace viewMenu{{20, 18}, Point{30, 15}};
  MenuPlace colorMenu{{20, 33}, Point{30, 30}};
  FieldRow axes{45, 47};
  float horizontalTop = 70;
  float verticalTop = 120;
  Point persistenceTitle{20, 170};
  FieldRow length{185};
  FieldRow decay{200};
  FieldRow warp{215};
} kPanel;

constexpr std::int32_t kMeterResetValue = 3;
constexpr float kLabelSpacing = 40;
constexpr Size kHorizontalLabelSize{50, 14};
constexpr Size kVerticalLabelSize{40, 14};
constexpr float kHorizontalLabelBaseline = 10;
constexpr float kVerticalLabelGap = 42;
constexpr std::int32_t kAxisLabelFontSize = 11;
constexpr float kMeterThickness = 6;
constexpr float kLeftMeterAbovePane = 9;
constexpr float kRightMeterGap = 3;
constexpr float kCorrelationGap = 12;
// What the length field and its stored key hold at most: every captured point.
constexpr float kMaxPersistenceLength = 88201;
constexpr float kLengthSamplesPerPixel = 10;

float Right(const Rect& rect) { return rect.x + rect.width; }
float Bottom(const Rect& rect) { return rect.y + rect.height; }

AnalysisWindow::FrameStyle XYFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.widthKey = &keys::kXYWindowWidth;
  style.heightKey = &keys::kXYWindowHeight;
  return style;
}

AnalysisWindow::FieldRules SignalRules(float value, float reset, float minimum, float maximum, float sensitivity) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorSignal,
                                          new MouseTrackWarperSignal(sensitivity), new StringDisplaySignal);
}

AnalysisWindow::FieldRules ZoomRules(float value) {
  return AnalysisWindow::FieldRules::Make(value, 1.0f, 0.5f, 100.0f, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

// A label view of the window's axes, reused while the lists keep their length.
TextView& LabelViewAt(std::vector<std::unique_ptr<TextView>>& views, std::size_t index, Grandel::View& window,
                      const Size& size, std::int32_t alignment) {
  if (index >= views.size()) {
    auto view = std::make_unique<TextView>();
    view->AttachTo(window, 0, 0);
    view->SetSize(size);
    view->alignment = alignment;
    view->clickable = false;
    if (alignment == TextView::kAlignCentre) {
      view->baselineMode = true;
      view->baselineOffset = kHorizontalLabelBaseline;
    }
    view->SetFontSize(kAxisLabelFontSize);
    view->SetColor(AnalysisWindow::kLabelColor);
    views.push_back(std::move(view));
  }
  return *views[index];
}

void HideFrom(std::vector<std::unique_ptr<TextView>>& views, std::size_t first) {
  for (std::size_t i = first; i < views.size(); ++i) views[i]->SetVisible(false);
}

bool IsZoom(float value) { return std::isfinite(value) && value > 0; }

}  // namespace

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

  Open();
}

ScopeWindowXY::~ScopeWindowXY() {
  CloseFrame();
  ReleaseDevice();
}

// --- the panel

void ScopeWindowXY::BuildPanel() {
  BuildViewGroup();
  BuildAxisGroups();
  BuildPersistenceGroup();
  LayoutXAxisLabels();
  LayoutYAxisLabels();
}

void ScopeWindowXY::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", kPanel.viewTitle);
  viewMode_.SetLabels({"Line", "Scatter"});
  viewMode_.Attach(ControlPanel(), kPanel.viewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();

  colorMode_.SetLabels({"Grayscale", "Color"});
  colorMode_.Attach(ControlPanel(), kPanel.colorMenu, false, [this](std::int32_t mode) { SetColorMode(mode); });
  SetColorMode(colorMode_.mode);
  colorMode_.Fill();

  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  PlaceField(fields_.axes, kPanel.axes.FieldAt(), true);
  SetFieldRules(fields_.axes,
                AnalysisWindow::FieldRules::Make(view_.GetAxesBrightness(), 1.0f, 0.0f, 1.0f, new IncrementorPercentage,
                                                 new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void ScopeWindowXY::BuildAxisGroups() {
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = [this](float value) { return ZoomX(value); },
                      .position = [this](float value) { return MoveX(value); },
                      .minimum = [this](float value) { return LimitX(true, value); },
                      .maximum = [this](float value) { return LimitX(false, value); }});
  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = [this](float value) { return ZoomY(value); },
                    .position = [this](float value) { return MoveY(value); },
                    .minimum = [this](float value) { return LimitY(true, value); },
                    .maximum = [this](float value) { return LimitY(false, value); }});
  horizontal_.LinkZoomOnShift(vertical_);
  vertical_.LinkZoomOnShift(horizontal_);
  const float minimum = view_.GetXMin(), maximum = view_.GetXMax();
  SetFieldRules(horizontal_.Zoom(), ZoomRules(2 / (maximum - minimum)));
  SetFieldRules(horizontal_.Position(), SignalRules((maximum - minimum) * 0.5f + minimum, 0, -1, 1, 0.001f));
  SetFieldRules(horizontal_.Minimum(), SignalRules(minimum, -1, -2, 2, 0.001f));
  SetFieldRules(horizontal_.Maximum(), SignalRules(maximum, 1, -2, 2, 0.001f));
  SetFieldRules(vertical_.Zoom(), ZoomRules(view_.GetYZoom()));
  SetFieldRules(vertical_.Position(), SignalRules(view_.GetYOffset(), 0, -1, 1, 0.001f));
  SetFieldRules(vertical_.Maximum(), SignalRules(view_.GetYMax(), 1, -2, 2, 0.001f));
  SetFieldRules(vertical_.Minimum(), SignalRules(view_.GetYMin(), -1, -2, 2, 0.001f));
}

void ScopeWindowXY::BuildPersistenceGroup() {
  persistenceTitle_ = MakeLabel("Persistence", kPanel.persistenceTitle);
  PlaceField(fields_.length, kPanel.length.FieldAt(), true);
  SetFieldRules(fields_.length,
                AnalysisWindow::FieldRules::Make(static_cast<float>(view_.GetPersistenceLength()),
                                                 static_cast<float>(ScopeViewXY::kDefaultPersistenceLength), 0,
                                                 kMaxPersistenceLength, new IncrementorSample,
                                                 new MouseTrackWarperSample(nullptr, kLengthSamplesPerPixel),
                                                 new StringDisplaySample));
  PlaceField(fields_.decay, kPanel.decay.FieldAt(), true);
  SetFieldRules(fields_.decay, SignalRules(view_.GetPersistenceDecay(), 0, 0, 1, 0.01f));
  PlaceField(fields_.warp, kPanel.warp.FieldAt(), true);
  SetFieldRules(fields_.warp, SignalRules(view_.GetPersistenceWarp(), 0, -1, 1, 0.01f));
  lengthLabel_ = MakeLabel("Length", kPanel.length.LabelAt());
  decayLabel_ = MakeLabel("Decay", kPanel.decay.LabelAt());
  warpLabel_ = MakeLabel("Warp", kPanel.warp.LabelAt());
  SetViewMode(viewMode_.mode);
  viewMode_.Fill();
}

std::vector<AnalysisWindow::GroupFrame> ScopeWindowXY::GroupFrames() {
  return {
      {viewTitle_.get(), Pause(), &fields_.axes},
      {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
      {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
      {persistenceTitle_.get(), nullptr, &fields_.warp},
  };
}

// --- modes

void ScopeWindowXY::SetViewMode(std::int32_t mode) {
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
  view_.SetColorMode(mode == ScopeViewXY::kColorJet ? ScopeViewXY::kColorJet : ScopeViewXY::kColorGrayscale);
  view_.UpdatePlotStyle();
  view_.MarkTracesDirty();
}

bool ScopeWindowXY::ShowsMeters() const {
  return viewMode_.mode == ScopeViewXY::kViewLine || viewMode_.mode == ScopeViewXY::kViewScatter;
}

// --- the fields

bool ScopeWindowXY::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  if (field == &fields_.axes) {
    if (!std::isfinite(value)) return false;
    view_.SetAxesBrightness(value);
    view_.MarkOverlaysDirty();
    return true;
  }
  return ChangePersistence(field, value);
}

bool ScopeWindowXY::ZoomX(float value) {
  if (!IsZoom(value)) return false;
  view_.SetXZoom(value);
  RefreshHorizontalLimits();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::ZoomY(float value) {
  if (!IsZoom(value)) return false;
  view_.SetYZoom(value);
  RefreshVerticalLimits();
  LayoutYAxisLabels();
  return true;
}

bool ScopeWindowXY::MoveX(float value) {
  if (!std::isfinite(value)) return false;
  view_.SetXOffset(value);
  RefreshHorizontalLimits();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::MoveY(float value) {
  if (!std::isfinite(value)) return false;
  view_.SetYOffset(value);
  RefreshVerticalLimits();
  LayoutYAxisLabels();
  return true;
}

bool ScopeWindowXY::LimitX(bool minimum, float value) {
  if (minimum ? !(value < view_.GetXMax() - kAxisGap) : !(value > view_.GetXMin() + kAxisGap)) return false;
  minimum ? view_.SetXMin(value) : view_.SetXMax(value);
  RefreshHorizontalZoomPosition();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::LimitY(bool minimum, float value) {
  if (minimum ? !(value < view_.GetYMax() - kAxisGap) : !(value > view_.GetYMin() + kAxisGap)) return false;
  minimum ? view_.SetYMin(value) : view_.SetYMax(value);
  RefreshVerticalZoomPosition();
  LayoutYAxisLabels();
  return true;
}

bool ScopeWindowXY::ChangePersistence(NumericField* field, float value) {
  if (field == &fields_.length) {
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
  view_.UpdatePlotStyle();
  view_.MarkTracesDirty();
  return true;
}

void ScopeWindowXY::RefreshHorizontalLimits() {
  horizontal_.Minimum().SetValue(view_.GetXMin());
  horizontal_.Maximum().SetValue(view_.GetXMax());
}

void ScopeWindowXY::RefreshHorizontalZoomPosition() {
  horizontal_.Zoom().SetValue(view_.GetXZoom());
  horizontal_.Position().SetValue(view_.GetXOffset());
}

void ScopeWindowXY::RefreshVerticalLimits() {
  vertical_.Minimum().SetValue(view_.GetYMin());
  vertical_.Maximum().SetValue(view_.GetYMax());
}

void ScopeWindowXY::RefreshVerticalZoomPosition() {
  vertical_.Zoom().SetValue(view_.GetYZoom());
  vertical_.Position().SetValue(view_.GetYOffset());
}

void ScopeWindowXY::RulersChanged(float, float) {}

// --- axis labels and meters

void ScopeWindowXY::LayoutXAxisLabels() {
  const GraphPane& pane = *view_.Pane();
  const Rect frame = view_.GetFrame();
  const auto maxCount = static_cast<std::uint32_t>(std::max(0.0f, frame.width / kLabelSpacing));
  horizontalLabels_ = MakeXYAxisLabels(pane.xAxis, pane.GetSize().width, maxCount, false);
  for (std::size_t i = 0; i < horizontalLabels_.size(); ++i) {
    TextView& view = LabelViewAt(horizontalLabelViews_, i, *this, kHorizontalLabelSize, TextView::kAlignCentre);
    const float x = std::round((frame.x + horizontalLabels_[i].position - kHorizontalLabelSize.width / 2) * 2) / 2;
    view.SetPosition(x, Bottom(frame));
    view.SetText(horizontalLabels_[i].text);
    view.SetVisible(true);
  }
  HideFrom(horizontalLabelViews_, horizontalLabels_.size());
  view_.SetXTicks(GridPositions(horizontalLabels_));
}

void ScopeWindowXY::LayoutYAxisLabels() {
  const GraphPane& pane = *view_.Pane();
  const Rect frame = view_.GetFrame();
  const Rect paneFrame = pane.GetFrame();
  const auto maxCount = static_cast<std::uint32_t>(std::max(0.0f, paneFrame.height / kLabelSpacing));
  verticalLabels_ = MakeXYAxisLabels(pane.yAxis, paneFrame.height, maxCount, true);
  const float paneTop = frame.y + paneFrame.y;
  const float paneBottom = paneTop + paneFrame.height;
  for (std::size_t i = 0; i < verticalLabels_.size(); ++i) {
    TextView& view = LabelViewAt(verticalLabelViews_, i, *this, kVerticalLabelSize, TextView::kAlignRight);
    const float y = std::round(frame.y + verticalLabels_[i].position - kVerticalLabelSize.height / 2);
    view.SetPosition(frame.x - kVerticalLabelGap, y);
    view.SetText(verticalLabels_[i].text);
    view.SetVisible(y >= paneTop && y + kVerticalLabelSize.height <= paneBottom);
  }
  HideFrom(verticalLabelViews_, verticalLabels_.size());
  view_.SetYTicks(GridPositions(verticalLabels_));
}

void ScopeWindowXY::PlaceMeters() {
  const Rect frame = view_.GetFrame();
  const Rect pane = view_.Pane()->GetFrame();
  const float paneTop = frame.y + pane.y;
  leftMeter_.SetPosition(frame.x, paneTop - kLeftMeterAbovePane);
  leftMeter_.SetSize(pane.width, kMeterThickness);
  rightMeter_.SetPosition(Right(frame) + kRightMeterGap, paneTop);
  rightMeter_.SetSize(kMeterThickness, pane.height);
  correlation_.SetPosition(Right(frame) + kCorrelationGap, paneTop);
  correlation_.SetSize(kMeterThickness, pane.height);
  for (Grandel::View* meter : {static_cast<Grandel::View*>(&leftMeter_), static_cast<Grandel::View*>(&rightMeter_),
                               static_cast<Grandel::View*>(&correlation_)}) {
    meter->SetVisible(true);
  }
}

void ScopeWindowXY::LayoutRefresh() {
  RefreshHorizontalZoomPosition();
  LayoutXAxisLabels();
  LayoutYAxisLabels();
  if (ShowsMeters()) PlaceMeters();
}

// --- the device, the controller and the keys

void ScopeWindowXY::DeviceAttached(Device& device) {
  meterResetValue_ = device.GetGlobalValue(kMeterResetValue);
  if (meterResetValue_) {
    leftMeter_.AttachResetValue(meterResetValue_);
    rightMeter_.AttachResetValue(meterResetValue_);
  }
  notice_.SetDevice(&device);
  channelNames_.Attach(this);
}

void ScopeWindowXY::ReleaseDevice() {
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
    view_.SetXMin(minimum);
    view_.SetXMax(maximum);
  } else {
    view_.SetXMax(maximum);
    view_.SetXMin(minimum);
  }
}

void ScopeWindowXY::SetYRange(float minimum, float maximum) {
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
  preferences.ReadInt(keys::kXYHorizontalMode, horizontal_.Menu().mode);
  preferences.ReadInt(keys::kXYVerticalMode, vertical_.Menu().mode);
  preferences.ReadInt(keys::kXYViewMode, viewMode_.mode);
  preferences.ReadInt(keys::kXYColorMode, colorMode_.mode);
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
