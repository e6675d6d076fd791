/*
 * Carries a tool window from opening to closing and leaves the differences to hooks that do
 * nothing by default. Open reads the preferences, builds the panel, connects the views, starts the
 * analysis and lays everything out; CloseFrame saves and disconnects. These steps stay out of the
 * constructor because hooks called there would not reach the derived window. The first layout and
 * each drag of the grow box end in Layout, which limits the size and places the parts.
 * AttachToDevice subscribes to the sample rate, whose changes then arrive in ValueChanged.
 */
#include "analyzer/windows/AnalysisWindow.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/StringConstant.h"
#include "analyzer/Source/Value.h"
#include "analyzer/graph/PanelFrames.h"
#include "analyzer/graph/SkinImages.h"
#include "analyzer/windows/AxisTexts.h"
#include "analyzer/windows/WindowPreferences.h"

namespace {

constexpr std::int32_t kSampleRateValue = 5;
constexpr float kGroupFrameRadius = 6.0f;
constexpr float kGroupFrameLeft = 10;
constexpr float kGroupFrameWidth = 99;
constexpr float kGroupFrameBelowTitle = 6;
constexpr float kGroupFrameBelowLowest = 5;
constexpr std::int32_t kWindowFontKind = 1;
constexpr std::int32_t kWindowFontSize = 11;
constexpr float kPlotBackingTop = 41;
constexpr float kPlotBackingRightInset = 95;
constexpr float kPlotBackingBottomInset = 41;

Rect Normalised(const Rect& rect) { return Rect{rect.Left(), rect.Top(), rect.Width(), rect.Height()}; }

// Non-finite sizes fall back to the smallest allowed.
float Clamped(float value, float minimum, float maximum) {
  // std::min and std::max would let a NaN through as it is. Infinity also gives the minimum, not
  // the maximum.
  if (!std::isfinite(value)) return minimum;
  return std::min(std::max(value, minimum), maximum);
}

// States other than 1, 3 and 5 count as off and so end a pause.
bool IsOnState(std::int32_t state) { return state == 1 || state == 3 || state == 5; }

}  // namespace

AnalysisWindow::AnalysisWindow(const AnalysisWindowArgs& args, const FrameStyle& style)
    : device_(args.device),
      windowManager_(args.windowManager),
      controller_(args.controller),
      style_(style),
      firstSize_{args.width, args.height},
      growBox_(GetSkinImage(kSkinGrowBox)) {
  if (device_) {
    // Reads the rate once, without listening, so that the hooks run by Open already have it;
    // AttachToDevice subscribes.
    if (Value* rate = device_->GetGlobalValue(kSampleRateValue)) sampleRate_ = UsableSampleRate(rate->GetDisplay());
  }
  if (args.toolArea) AttachTo(*args.toolArea, 0, 0);
  SetSize(args.width, args.height);
  SetVisible(true);
  SetFont(kWindowFontKind, kWindowFontSize, kTextColor);
}

// The derived part is already destroyed here, so CloseFrame would reach only the empty hooks. A
// window with preferences or views of its own must call CloseFrame earlier, in its own destructor
// at the latest; this second call then does nothing.
AnalysisWindow::~AnalysisWindow() { CloseFrame(); }

double AnalysisWindow::UsableSampleRate(double rate) { return SampleRateOrDefault(rate); }

// --- construction and destruction steps

void AnalysisWindow::Open() {
  if (device_) {
    WindowPreferences preferences(device_->GetUID());
    // Comes before BuildPanel, so the controls can be built from the stored settings.
    ReadPreferences(preferences);
  }
  panel_.AttachTo(*this, GetSize().width - AnalysisControlPanel::kWidth - kPanelMargin, kPanelTop);
  panel_.SetSize(AnalysisControlPanel::kWidth, AnalysisControlPanel::kHeight);
  panel_.SetVisible(true);
  BuildPanel();
  // The outlines are measured from the frames of the controls, so BuildPanel must have placed
  // them.
  SetGroupFrames(GroupFrames());
  if (controller_) {
    // The views are connected before the analysis starts, so they are in place for its first
    // results.
    AttachViews(*controller_, true);
    StartAnalysis(*controller_);
  }
  // The constructor set this size without checking it; Layout now brings it within the style's
  // limits, once there are views to arrange.
  Layout(firstSize_.width, firstSize_.height);
}

std::unique_ptr<TextView> AnalysisWindow::MakeLabel(const char* key, const Point& at) {
  return MakePanelLabel(panel_, key, at);
}

void AnalysisWindow::PlaceField(NumericField& field, const Point& at, bool visible) {
  PlacePanelField(panel_, field, *this, at, visible);
}

void AnalysisWindow::MakePauseButton(const Rect& frame) {
  // The action captures this, so it must not be triggered after the window is gone.
  pauseAction_.SetAction([this](std::int32_t state) { SetPaused(IsOnState(state)); });
  pauseButton_ = std::make_unique<PauseButton>();
  pauseButton_->SetClient(&pauseAction_);
  pauseButton_->AttachTo(panel_, frame.x, frame.y);
  pauseButton_->SetSize(frame.width, frame.height);
  pauseButton_->SetVisible(true);
}

void AnalysisWindow::SetGroupFrames(const std::vector<GroupFrame>& groups) {
  std::vector<std::unique_ptr<Grandel::Path>> frames;
  for (const GroupFrame& group : groups) {
    // A group without a title or a lowest control has nothing to measure and gets no outline.
    if (!group.title || !group.lowest) continue;
    const Rect title = group.title->GetFrame();
    const float top = title.Top() + kGroupFrameBelowTitle;
    const Rect outline{kGroupFrameLeft, top, kGroupFrameWidth,
                       BottomEdge(group.lowest->GetFrame()) + kGroupFrameBelowLowest - top};
    frames.push_back(group.titleLineControl
                         ? MakeGroupFramePath(outline, title, group.titleLineControl->GetFrame(), kGroupFrameRadius)
                         : MakeRoundedRectPath(outline, title, kGroupFrameRadius));
  }
  panel_.SetGroupFrames(std::move(frames));
}

void AnalysisWindow::CloseFrame() {
  if (closed_) return;
  // Set before the work, so a further call, from the destructor or from within a hook, returns at
  // once.
  closed_ = true;
  if (device_) {
    WindowPreferences preferences(device_->GetUID());
    const Size size = GetSize();
    // A style without a key does not store that dimension. Fractions are cut: 400.7 is stored as
    // 400.
    if (style_.widthKey) preferences.WriteInt(*style_.widthKey, static_cast<std::int32_t>(size.width));
    if (style_.heightKey) preferences.WriteInt(*style_.heightKey, static_cast<std::int32_t>(size.height));
    WritePreferences(preferences);
  }
  if (controller_) AttachViews(*controller_, false);
  if (sampleRateValue_) sampleRateValue_->RemoveListener(this);
  sampleRateValue_ = nullptr;
}

// --- what a window adds: nothing by default

void AnalysisWindow::BuildPanel() {}
std::vector<AnalysisWindow::GroupFrame> AnalysisWindow::GroupFrames() { return {}; }
void AnalysisWindow::ReadPreferences(WindowPreferences&) {}
void AnalysisWindow::WritePreferences(WindowPreferences&) {}
void AnalysisWindow::DeviceAttached(Device&) {}
void AnalysisWindow::SampleRateChanged() {}
void AnalysisWindow::OtherValueChanged(Value*, float) {}
void AnalysisWindow::AttachViews(NVEQAnalysisControllerClient&, bool) {}
void AnalysisWindow::StartAnalysis(NVEQAnalysisControllerClient& controller) { controller.SetRunning(true); }
void AnalysisWindow::LayoutRefresh() {}
void AnalysisWindow::SetPaused(bool) {}
void AnalysisWindow::SpaceTyped() {}

void AnalysisWindow::LayoutViews(const Size& size) {
  // The insets are fixed, so the plot takes up all the growth of the window.
  if (mainView_) mainView_->SetSize(size.width - kPlotWidthInset, size.height - kPlotHeightInset);
}

// --- the device and the controls

void AnalysisWindow::AttachToDevice() {
  if (!device_) return;
  sampleRateValue_ = device_->GetGlobalValue(kSampleRateValue);
  if (sampleRateValue_) {
    sampleRateValue_->AddListener(this);
    // Read again after subscribing, because the rate may have changed since the constructor.
    // DeviceAttached runs last and sees the current one.
    sampleRate_ = UsableSampleRate(sampleRateValue_->GetDisplay());
  }
  DeviceAttached(*device_);
}

void AnalysisWindow::ValueChanged(Value* value, float display) {
  // The null test keeps a null value from matching a sampleRateValue_ that is null itself.
  if (value && value == sampleRateValue_) {
    sampleRate_ = UsableSampleRate(display);
    SampleRateChanged();
    return;
  }
  OtherValueChanged(value, display);
}

// --- the view

bool AnalysisWindow::SupportsFeature(int feature) {
  return feature == Grandel::kFeatureMouseDown || feature == Grandel::kFeatureKeyFocus;
}

void AnalysisWindow::DrawBackdrop(Grandel::DrawingContext& context) {
  const Rect bounds = Normalised(GetBounds());
  const float panelLeft = panel_.GetFrame().Left();
  // The backdrop stops at the panel's left edge. The fills go from back to front: background,
  // inner area, then the backing behind the plot.
  const Rect area = Normalised({bounds.x, bounds.y, panelLeft - bounds.x, bounds.height});
  context.FillRect(area, kBackgroundColor);
  context.FillRect(Normalised({area.x + kPanelMargin, area.y + kPanelMargin, area.width - 2 * kPanelMargin,
                               area.height - 2 * kPanelMargin}),
                   kInnerColor);
  const Point backingOrigin{area.x + kPlotOrigin.x, area.y + kPlotBackingTop};
  context.FillRect(Normalised({backingOrigin.x, backingOrigin.y, RightEdge(area) - kPlotBackingRightInset - backingOrigin.x,
                               BottomEdge(area) - kPlotBackingBottomInset - backingOrigin.y}),
                   kPlotBackingColor);
}

void AnalysisWindow::DrawGrowBox(Grandel::DrawingContext& context) {
  if (!growBox_) return;
  const Rect bounds = GetBounds();
  // The same corner square that BeginResize accepts clicks in.
  context.DrawImage(*growBox_, {RightEdge(bounds) - kGrowBoxSize, BottomEdge(bounds) - kGrowBoxSize});
}

void AnalysisWindow::Draw(Grandel::DrawingContext& context) {
  DrawBackdrop(context);
  DrawGrowBox(context);
}

bool AnalysisWindow::HandleKey(const UString& text, int, int) {
  // False for other keys tells the caller that the key was not used.
  if (text != UString(u" ")) return false;
  SpaceTyped();
  return true;
}

bool AnalysisWindow::BeginResize(const Point& point) {
  const Rect bounds = GetBounds();
  const float right = RightEdge(bounds);
  const float bottom = BottomEdge(bounds);
  if (point.x < right - kGrowBoxSize || point.x > right || point.y < bottom - kGrowBoxSize || point.y > bottom) {
    return false;
  }
  resizing_ = true;
  // Keeps the distance from the pointer to the corner, so the window does not jump when grabbed.
  // With bounds from 0, 0 to 400, 300 and a click at 395, 297 it is 5, 3; a drag to 405, 297 then
  // gives 410 x 300.
  dragOffset_ = {right - point.x, bottom - point.y};
  return true;
}

void AnalysisWindow::MouseDown(const Point& point, int, bool) { BeginResize(point); }

void AnalysisWindow::MouseDragged(const Point& point, int modifiers) {
  // A drag that began outside the grow box changes nothing.
  if (!resizing_) return;
  float width = point.x + dragOffset_.x;
  float height = point.y + dragOffset_.y;
  if (style_.squareOnShift && (modifiers & kShiftKey) != 0) {
    // Shift makes the plot square, not the window: the insets come off, the longer side wins and
    // the insets go back on. A plot of 300 x 200 becomes 300 x 300. Layout applies its limits
    // afterwards and may still make the sides differ.
    const float side = std::trunc(std::max(width - kPlotWidthInset, height - kPlotHeightInset));
    width = side + kPlotWidthInset;
    height = side + kPlotHeightInset;
  }
  Layout(width, height);
}

void AnalysisWindow::MouseUp(int) { resizing_ = false; }

void AnalysisWindow::CentreStatusNotice() {
  if (!statusNotice_ || !mainView_) return;
  const Rect view = mainView_->GetFrame();
  const Size notice = statusNotice_->GetSize();
  // The offset within the view is cut to whole pixels: a notice 100 wide in a view 301 wide gets
  // 201 * 0.5 + 1 = 101.5, so 101.
  statusNotice_->SetPosition(view.x + std::trunc((view.width - notice.width) * 0.5f + 1),
                             view.y + std::trunc((view.height - notice.height) * 0.5f + 1));
}

void AnalysisWindow::Layout(float width, float height) {
  const Size size{Clamped(width, style_.minimumSize.width, style_.maximumSize.width),
                  Clamped(height, style_.minimumSize.height, style_.maximumSize.height)};
  panel_.SetPosition(size.width - AnalysisControlPanel::kWidth - kPanelMargin, kPanelTop);
  // The views are sized before the notice is centred, since that reads the main view's new frame.
  // LayoutRefresh comes last, when all parts have their places.
  LayoutViews(size);
  SetSize(size);
  if (windowManager_) windowManager_->ResizeToolArea(size);
  CentreStatusNotice();
  LayoutRefresh();
}

// --- axis numbers

UString AnalysisWindow::FormatAxisNumber(std::int32_t extraDecimals, double step, double value) {
  // Without the leading colons the name would find this method, which would call itself without
  // end.
  return ::FormatAxisNumber(extraDecimals, step, value);
}
