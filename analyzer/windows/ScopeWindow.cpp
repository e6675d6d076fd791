/*
 * Runs the scope's window: it places a ScopeView with its level meters, status notice and ruler
 * fields, and carries settings between stored preferences, controls and view. ReadPreferences
 * fills loaded_, ApplySettings spreads a settings record over the controls and the view, and
 * CurrentSettings gathers one back for WritePreferences. Ruler positions travel both ways, from
 * the fields to the view through NumericFieldChanged and from a dragged ruler to the fields
 * through RulersChanged, and both paths refresh the delta readout. These positions are held in
 * samples; the time unit and sample rate affect only how they are shown. Layout is derived from
 * the view's frame, so the view must be sized before the meters and fields are placed.
 */
#include "analyzer/windows/ScopeWindow.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/ToolColors.h"
#include "analyzer/windows/WindowPreferences.h"
#include "platform/gui/Menus.h"

namespace {

constexpr std::int32_t kResetValue = 3;
constexpr float kLongestTime = ScopeView::kLongestTime;
constexpr float kMeasureSensitivity = 2.0f;
constexpr std::int32_t kLabelFontSize = 11;
constexpr float kMeterGap = 3.0f;
// Measured from the view's right edge, like kMeterGap. The first meter covers 3 to 9, so a second
// one starting at 12 leaves the same gap of 3 between them.
constexpr float kSharedMeterGap = 12.0f;
constexpr float kMeterWidth = 6.0f;
constexpr float kMeasureFieldLift = 14.0f;
constexpr Color kScopeWhite{1, 1, 1, 1};

// All four edges count as inside, but a rectangle without width or height contains nothing, not
// even its own corner.
bool Contains(const Rect& rect, const Point& point) {
  return rect.width > 0 && rect.height > 0 && point.x >= rect.x && point.x <= RightEdge(rect) && point.y >= rect.y &&
         point.y <= BottomEdge(rect);
}

AnalysisWindow::FrameStyle ScopeFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.minimumSize = ScopeWindow::kMinimumSize;
  style.maximumSize = ScopeWindow::kMaximumSize;
  style.squareOnShift = false;
  style.widthKey = &PreferenceKeyTable::kScopeWindowWidth;
  style.heightKey = &PreferenceKeyTable::kScopeWindowHeight;
  return style;
}

}  // namespace

// The view comes first because the meters, the notice and the fields' mouse warpers are given
// pointers to it or are placed by its frame. Open comes last: ApplySettings and LayoutRefresh use
// the view, meters and measure fields without null checks, so these must exist by then.
ScopeWindow::ScopeWindow(const AnalysisWindowArgs& args)
    : AnalysisWindow(args, ScopeFrameStyle()), words_(ScopeWords::Localized()) {
  channelNames_.SetDevice(GetDevice());
  const Size size = GetSize();

  view_ = std::make_unique<ScopeView>();
  view_->AttachTo(*this, kPlotOrigin);
  view_->SetSize(size.width - kPlotWidthInset, size.height - kPlotHeightInset);
  view_->SetVisible(true);
  view_->SetRulerReadout(this);
  SetMainView(view_.get());

  meter1_ = std::make_unique<ScopeLevelMeter>();
  meter2_ = std::make_unique<ScopeLevelMeter>();
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) {
    meter->AttachTo(*this, 0, 0);
    meter->SetVisible(true);
    meter->SetColor(kScopeWhite);
  }
  view_->SetMeters(meter1_.get(), meter2_.get());

  notice_ = std::make_unique<ScopeStatusNotification>(this, view_.get());
  SetStatusNotice(notice_.get());
  CentreStatusNotice();

  leftMeasure_ = std::make_unique<NumericFieldBlue>();
  rightMeasure_ = std::make_unique<NumericFieldBlue>();
  // Each field's starting and default value is what loaded_ holds at this point, before Open is
  // called.
  for (auto [field, alignment, reset] : {std::tuple{leftMeasure_.get(), TextView::kAlignLeft, loaded_.measureLow},
                                         std::tuple{rightMeasure_.get(), TextView::kAlignRight, loaded_.measureHigh}}) {
    field->AttachTo(*this, 0, 0);
    field->SetSize(kMeasureFieldSize);
    field->SetTextRect({0, 0}, kMeasureFieldSize);
    field->SetTextAlignment(alignment);
    field->SetClient(this);
    field->SetValue(reset);
    field->SetDefaultValue(reset);
    field->SetRange(-kLongestTime, kLongestTime);
    field->SetIncrementor(new IncrementorSample());
    field->SetMouseTrackWarper(new MouseTrackWarperSample(view_.get(), kMeasureSensitivity));
    // The field's text comes from FormatValue of this window, which shows the stored sample count
    // in the chosen unit.
    field->BorrowStringDisplay(this);
  }
  deltaReadout_ = std::make_unique<TextView>();
  deltaReadout_->AttachTo(*this, 0, 0);
  deltaReadout_->SetSize(kDeltaReadoutSize);
  deltaReadout_->alignment = TextView::kAlignCentre;
  deltaReadout_->SetFontSize(kLabelFontSize);
  deltaReadout_->SetColor(kFieldTextColor);
  // Needs both measure fields and the delta readout, since it ends in SetShowRulers, which sets
  // the visibility of all three.
  PlaceMeasureFields();

  Open();
}

// Detaching has to happen in this body, while the meters, the notice and the channel names are
// still alive; they are destroyed once it ends.
ScopeWindow::~ScopeWindow() {
  CloseFrame();
  DetachFromDevice();
}

// --- settings

void ScopeWindow::ReadPreferences(WindowPreferences& preferences) { loaded_.Read(preferences); }

void ScopeWindow::WritePreferences(WindowPreferences& preferences) { CurrentSettings().Write(preferences); }

// For the view mode, stabilisation and trigger method only the groups' mode is stored here. The
// view gets them through SetViewMode, SetStabilizeMethod and SetTriggerMethod.
void ScopeWindow::ApplySettings(const ScopeWindowSettings& settings) {
  view_->SetTimeMin(settings.timeMin);
  view_->SetTimeMax(settings.timeMax);
  view_->SetLevelMin(settings.levelMin);
  view_->SetLevelMax(settings.levelMax);
  view_->SetAxesBrightness(settings.axesBrightness);
  horizontal_.Menu().mode = settings.horizontalMode;
  vertical_.Menu().mode = settings.verticalMode;
  timeUnit_ = settings.timeUnit;
  leftMeasure_->SetValue(settings.measureLow);
  rightMeasure_->SetValue(settings.measureHigh);
  viewGroup_.mode = settings.viewMode;
  stabilizeGroup_.mode = settings.stabilizeMethod;
  triggerGroup_.mode = settings.triggerMethod;
  view_->SetTriggerLevel(settings.triggerLevel);
  view_->SetTriggerHoldoff(settings.triggerHoldoff);
  ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  trigger.onLeft = settings.triggerOnLeft;
  trigger.onRight = settings.triggerOnRight;
  trigger.onPositiveSlope = settings.triggerOnPositiveSlope;
  trigger.onNegativeSlope = settings.triggerOnNegativeSlope;
  view_->SetTriggerOnMagnitude(settings.triggerOnMagnitude);
}

// The modes come from the menu groups and not from the view, so a value the view was not given is
// still saved as it was set. The level, slopes and channels are read from the view's trigger
// settings.
ScopeWindowSettings ScopeWindow::CurrentSettings() const {
  ScopeWindowSettings settings;
  settings.timeMin = view_->GetTimeMin();
  settings.timeMax = view_->GetTimeMax();
  settings.levelMin = view_->GetLevelMin(true);
  settings.levelMax = view_->GetLevelMax(true);
  settings.showRulers = view_->RulersShown();
  settings.axesBrightness = view_->GetAxesBrightness();
  settings.horizontalMode = horizontal_.Mode();
  settings.verticalMode = vertical_.Mode();
  settings.timeUnit = timeUnit_;
  settings.measureLow = leftMeasure_->GetValue();
  settings.measureHigh = rightMeasure_->GetValue();
  settings.viewMode = viewGroup_.mode;
  settings.stabilizeMethod = stabilizeGroup_.mode;
  settings.triggerMethod = triggerGroup_.mode;
  const ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  settings.triggerLevel = trigger.level;
  settings.triggerHoldoff = static_cast<float>(view_->GetTriggerHoldoff());
  settings.triggerOnLeft = trigger.onLeft;
  settings.triggerOnRight = trigger.onRight;
  settings.triggerOnPositiveSlope = trigger.onPositiveSlope;
  settings.triggerOnNegativeSlope = trigger.onNegativeSlope;
  settings.triggerOnMagnitude = trigger.compareMode == ScopeTriggerSettings::kCompareMagnitude;
  return settings;
}

// --- setters

void ScopeWindow::SetViewMode(std::int32_t mode) {
  // The group's mode and the view's mode are both set before PlaceMeters, which reads the first to
  // choose a layout and the view's pane frames for the positions. A mode outside kViewLeft to
  // kViewSubtract leaves the meters and the trigger level's range as they were.
  viewGroup_.mode = mode;
  viewGroup_.ShowCurrentItem();
  view_->SetViewMode(mode);
  if (mode >= ScopeView::kViewLeft && mode <= ScopeView::kViewSubtract) {
    const bool shared = mode == ScopeView::kViewShared;
    const bool second = shared || mode == ScopeView::kViewSplitScreen;
    meter1_->SetColor(shared ? kSharedLeftColor : kScopeWhite);
    meter2_->SetColor(shared ? kSharedRightColor : kScopeWhite);
    meter1_->SetVisible(true);
    meter2_->SetVisible(second);
    PlaceMeters();
    meter1_->Invalidate();
    meter2_->Invalidate();
    if (levelField_) {
      // The sum or difference of two inputs within -1 to 1 can reach twice as far: 1 + 1 = 2, and
      // -1 - 1 = -2. The trigger level has to cover that range.
      const float reach = mode >= ScopeView::kViewAdd ? 2.0f : 1.0f;
      levelField_->SetRange(-reach, reach);
    }
  }
  LayoutLevelAxisLabels();
}

void ScopeWindow::SetTimeUnit(std::int32_t unit) {
  // The unit is stored first because the steps below use it. The measure fields keep their values
  // in samples and are only redrawn with new text.
  timeUnit_ = unit;
  BindTimeFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
}

void ScopeWindow::SetStabilizeMethod(std::int32_t method) {
  stabilizeGroup_.mode = method;
  stabilizeGroup_.ShowCurrentItem();
  // Only 1 and 2 reach the view; anything else turns stabilisation off there, while the group
  // keeps the number. Method 7, for example, gives the view 0 but is saved as 7.
  view_->SetStabilisation(method == 1 || method == 2 ? method : 0);
}

void ScopeWindow::SetTriggerMethod(std::int32_t method) {
  triggerGroup_.mode = method;
  triggerGroup_.ShowCurrentItem();
  view_->GetTriggerSettings().method =
      method >= ScopeTriggerSettings::kMethodNone && method <= ScopeTriggerSettings::kMethodSingleSweep ? method : 0;
}

void ScopeWindow::SetShowRulers(bool show) {
  view_->ShowRulers(show);
  deltaReadout_->SetVisible(show);
  // The two fields and the readout share one row above the plot. Unless the view is wider than all
  // three together the fields are hidden, and the delta readout alone stays.
  const bool room = view_->GetSize().width > 2 * kMeasureFieldSize.width + kDeltaReadoutSize.width;
  leftMeasure_->SetVisible(show && room);
  rightMeasure_->SetVisible(show && room);
}

// --- fields

bool ScopeWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  // Without this test a null field would match the first of the controls below that has not been
  // created, since its get() is null too.
  if (!field) return false;
  if (field == axesField_.get()) {
    view_->SetAxesBrightness(value);
  } else if (field == levelField_.get()) {
    view_->SetTriggerLevel(value);
  } else if (field == holdoffField_.get()) {
    view_->SetTriggerHoldoff(value);
  } else if (field == leftMeasure_.get()) {
    view_->SetRulers(value, rightMeasure_->GetValue());
    UpdateRulerReadout(value, rightMeasure_->GetValue());
  } else if (field == rightMeasure_.get()) {
    view_->SetRulers(leftMeasure_->GetValue(), value);
    UpdateRulerReadout(leftMeasure_->GetValue(), value);
  } else {
    return false;
  }
  return true;
}

UString ScopeWindow::FormatValue(NumericField* field, float value) {
  // Only the two measure fields borrow their text from here; any other field gets an empty string.
  if (!field || (field != leftMeasure_.get() && field != rightMeasure_.get())) return UString();
  return MeasureFieldText(value, view_->UpperPane()->xAxis, InSamples(), SampleRate(), words_);
}

// --- the device and the controller

void ScopeWindow::DeviceAttached(Device& device) {
  // The device may have no such value; the meters then go without one.
  Value* reset = device.GetGlobalValue(kResetValue);
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) {
    if (reset) meter->AttachResetValue(reset);
  }
  notice_->SetDevice(&device);
  channelNames_.Attach(this);
}

void ScopeWindow::DetachFromDevice() {
  // The destructor runs this unconditionally, so each release must cope with nothing being
  // attached.
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) meter->ReleaseResetValue();
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
}

void ScopeWindow::SampleRateChanged() {
  // Fields bound in samples do not depend on the rate. In a time unit the same count changes its
  // meaning: 480 samples last 10 ms at 48 kHz but 5 ms at 96 kHz.
  if (!InSamples()) BindTimeFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
  UpdateRulerReadout(leftMeasure_->GetValue(), rightMeasure_->GetValue());
}

void ScopeWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  // The controller is handed a bare pointer while the window keeps ownership, so it must be
  // cleared before view_ is destroyed.
  controller.SetScopeView(attach ? view_.get() : nullptr);
}

// --- handlers

void ScopeWindow::MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t, std::int32_t refCon) {
  if (menu == &timeUnitMenu_) {
    SetTimeUnit(refCon);
  }
}

void ScopeWindow::RulersChanged(float low, float high) {
  leftMeasure_->SetValue(low);
  rightMeasure_->SetValue(high);
  UpdateRulerReadout(low, high);
}

void ScopeWindow::SetPaused(bool paused) { view_->SetPaused(paused); }

void ScopeWindow::SpaceTyped() {
  // Arms one sweep that waits for a real trigger, whereas a click on the lamp arms and forces it.
  view_->SetForceTrigger(false);
  view_->SetSingleSweepArmed(true);
}

void ScopeWindow::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  AnalysisWindow::MouseDown(point, modifiers, doubleClick);
  if (!lamp_) return;
  // The lamp's corner is taken through screen coordinates, so this works however deeply the lamp
  // is nested. A lamp at screen (310, 220) in a window at (300, 200) lies at (10, 20), comparable
  // with point.
  const Point screen = lamp_->LocalToScreen({0, 0});
  const Point origin = LocalToScreen({0, 0});
  const Size size = lamp_->GetSize();
  if (Contains({screen.x - origin.x, screen.y - origin.y, size.width, size.height}, point)) {
    view_->SetForceTrigger(true);
    view_->SetSingleSweepArmed(true);
  }
}

void ScopeWindow::MouseUp(int modifiers) {
  AnalysisWindow::MouseUp(modifiers);
  // Cleared wherever the press began, so forcing lasts no longer than the button is held.
  view_->SetForceTrigger(false);
}

// --- layout

void ScopeWindow::LayoutRefresh() {
  ShowTimeAxisInFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  PlaceMeters();
  PlaceMeasureFields();
}

void ScopeWindow::PlaceMeters() {
  // A mode without meters of its own leaves them where they were.
  if (viewGroup_.mode < ScopeView::kViewLeft || viewGroup_.mode > ScopeView::kViewSubtract) return;
  const Rect frame = view_->GetFrame();
  const Rect upper = view_->UpperPane()->GetFrame();
  const Rect lower = view_->LowerPane()->GetFrame();
  const float x = RightEdge(frame) + kMeterGap;
  // Pane frames are relative to the view, hence the added frame.y: a view at 40 with its lower
  // pane at 150 puts that pane's meter at 190.
  meter1_->SetFrame({x, frame.y + upper.y, kMeterWidth, upper.height});
  switch (viewGroup_.mode) {
    case ScopeView::kViewSplitScreen:
      meter2_->SetFrame({x, frame.y + lower.y, kMeterWidth, lower.height});
      break;
    case ScopeView::kViewShared:
      meter2_->SetFrame({RightEdge(frame) + kSharedMeterGap, frame.y + upper.y, kMeterWidth, upper.height});
      break;
    default:
      break;
  }
}

void ScopeWindow::PlaceMeasureFields() {
  const Rect frame = view_->GetFrame();
  const float top = frame.y - kMeasureFieldLift;
  leftMeasure_->SetPosition(frame.x, top);
  rightMeasure_->SetPosition(RightEdge(frame) - kMeasureFieldSize.width, top);
  deltaReadout_->SetPosition(frame.x + (frame.width - kDeltaReadoutSize.width) * 0.5f, top);
  // Repeats the present ruler state so that the room for the fields is judged again at the view's
  // new width.
  SetShowRulers(view_->RulersShown());
}

// --- the ruler readout

void ScopeWindow::UpdateRulerReadout(float low, float high) {
  deltaReadout_->SetText(RulerReadoutText(low, high, SampleRate(), words_));
}
