#pragma once
// The frame every analysis tool window is built on: a view tree in the setup
// panel's tool area with the plot on the left and a control panel on the
// right. The frame owns the panel, its pause button and the two axis groups;
// it attaches the window to its device (the sample rate, value 5) and to the
// analysis controller, keeps the window's settings in the device's
// preference group, lays the window out within its size limits, resizes it
// by the grow box and draws the background.
//
// A window makes its plot views in its constructor and then calls Open,
// which runs the construction steps in their order and asks the window for
// its part of each. Its destructor calls CloseFrame first, while its views
// still exist. GUI thread only.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/NumericField.h"
#include "analyzer/graph/PauseButton.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/windows/AnalysisControlPanel.h"
#include "analyzer/windows/AxisGroup.h"
#include "analyzer/windows/PanelLayout.h"
#include "analyzer/windows/PanelMenu.h"
#include "analyzer/windows/PanelParts.h"

class StringConstant;
class Value;
class WindowPreferences;
namespace Grandel {
class PngImage;
}

class AnalysisWindow : public AnalysisToolWindow, public UIControl, public NumericFieldClient, public Grandel::View {
 public:
  static constexpr Color kLabelColor = kPanelLabelColor;
  static constexpr Color kTextColor{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr Color kBackgroundColor{0.27f, 0.27f, 0.27f, 1.0f};
  static constexpr Color kInnerColor{0.16f, 0.16f, 0.16f, 1.0f};
  static constexpr Color kPlotBackingColor{0.0f, 0.0f, 0.0f, 1.0f};

  // The window's margin around the panel and the plot's place in the window.
  static constexpr float kPanelMargin = 15;
  static constexpr float kPanelTop = 10;
  static constexpr Point kPlotOrigin{80, 40};
  // Window width and height minus the plot's.
  static constexpr float kPlotWidthInset = 273;
  static constexpr float kPlotHeightInset = 80;
  static constexpr float kGrowBoxSize = 15;
  static constexpr Size kFieldSize = kPanelFieldSize;

  // Until the device reports a usable rate, and in place of one that is not finite and positive.
  static constexpr double kDefaultSampleRate = 44100.0;
  static constexpr std::int32_t kShiftKey = AxisGroup::kShiftKey;

  // The axis groups' menu items.
  static constexpr std::int32_t kZoomOffset = AxisGroup::kZoomOffset;
  static constexpr std::int32_t kMinMax = AxisGroup::kMinMax;

  // How a window may be sized, and what it keeps its size under.
  struct FrameStyle {
    Size minimumSize{500, 307};
    Size maximumSize{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    // Shift held on the grow box keeps the plot area square.
    bool squareOnShift = true;
    // Written by CloseFrame, never read.
    const StringConstant* widthKey = nullptr;
    const StringConstant* heightKey = nullptr;
  };

  using FieldRules = ::FieldRules;

  // A group's outline runs from its title to its lowest control, open over
  // the title and, when given, up to the control at the title line's right.
  struct GroupFrame {
    const Grandel::View* title = nullptr;
    const Grandel::View* titleLineControl = nullptr;
    const Grandel::View* lowest = nullptr;
  };

  ~AnalysisWindow() override;

  // Listens to the device's sample rate and lets the window bind the rest.
  void AttachToDevice() override;

  // The sample-rate value sets the rate and calls SampleRateChanged; others go to OtherValueChanged.
  void ValueChanged(Value* value, float display) override;
  // Mouse clicks and keyboard focus.
  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  // A single space is consumed (and SpaceTyped called); anything else is left to the framework.
  bool HandleKey(const UString& text, int modifiers, int keyCode) override;
  // The grow box: a press in the bottom-right 15 x 15 square, edges included, starts a resize.
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& point, int modifiers) override;
  void MouseUp(int modifiers) override;

  // Clamps the size to the window's limits, moves the panel, sizes the views
  // and the window, tells the window manager and centres the status notice.
  virtual void Layout(float width, float height);

  // An axis number: a whole number at steps of 1 or more (or a step that is
  // not a positive number), otherwise as many decimals as the step needs
  // plus `extraDecimals` - 1, at most 17.
  static UString FormatAxisNumber(std::int32_t extraDecimals, double step, double value);
  // The rate the windows compute with: `rate` when finite and positive, else 44100.
  static double UsableSampleRate(double rate);

  // Zoom/offset (0) or minimum/maximum (1) in an axis group; other modes switch nothing.
  void SetHorizontalMode(std::int32_t mode) { horizontal_.SetMode(mode); }
  void SetVerticalMode(std::int32_t mode) { vertical_.SetMode(mode); }

  double SampleRate() const { return sampleRate_; }
  Device* GetDevice() const { return device_; }
  AnalysisControlPanel& ControlPanel() { return panel_; }
  bool IsResizing() const { return resizing_; }
  std::int32_t HorizontalMode() const { return horizontal_.Mode(); }
  std::int32_t VerticalMode() const { return vertical_.Mode(); }
  AxisGroup& HorizontalAxis() { return horizontal_; }
  AxisGroup& VerticalAxis() { return vertical_; }
  PauseButton* Pause() const { return pauseButton_.get(); }

 protected:
  // Steps 1 to 4 of every window: the images, the sample rate from the
  // device, the window's view in the tool area at the arguments' size.
  AnalysisWindow(const AnalysisWindowArgs& args, const FrameStyle& style);

  // The construction steps in their order: the settings read through
  // ReadPreferences (when there is a device); the panel at the window's top
  // right, 119 x 360, shown; BuildPanel; the groups' outlines from
  // GroupFrames; the views attached to the controller and the controller
  // started; the first layout at the arguments' size.
  void Open();
  // Writes the settings, detaches the views from the controller and stops
  // listening to the device; each window's destructor calls it first.
  void CloseFrame();

  // --- what BuildPanel makes its controls with
  // A label on the panel, its text localised from `key`.
  std::unique_ptr<TextView> MakeLabel(const char* key, const Point& at);
  // A 50 x 12 field on the panel with the window as its client.
  void PlaceField(NumericField& field, const Point& at, bool visible);
  // The pause button on the panel; its state goes to SetPaused.
  void MakePauseButton(const Rect& frame = panel_layout::kPauseButton);

  // --- what a window adds
  // Its controls on the panel, in the panel's coordinates.
  virtual void BuildPanel();
  // The outlines drawn around its groups.
  virtual std::vector<GroupFrame> GroupFrames();
  virtual void ReadPreferences(WindowPreferences& preferences);
  virtual void WritePreferences(WindowPreferences& preferences);
  // The status notice, the channel names, the meters' values.
  virtual void DeviceAttached(Device& device);
  virtual void SampleRateChanged();
  virtual void OtherValueChanged(Value* value, float display);
  // `attach` false hands the controller null views.
  virtual void AttachViews(NVEQAnalysisControllerClient& controller, bool attach);
  virtual void StartAnalysis(NVEQAnalysisControllerClient& controller);
  // Sizes the plot views for the clamped window size; by default the main view at the plot's place.
  virtual void LayoutViews(const Size& size);
  // Fields, labels and meters after the frame's layout.
  virtual void LayoutRefresh();
  virtual void SetPaused(bool paused);
  virtual void SpaceTyped();

  // The plot view that Layout sizes and the status notice centres on.
  void SetMainView(Grandel::View* view) { mainView_ = view; }
  void SetStatusNotice(Grandel::View* notice) { statusNotice_ = notice; }
  void CentreStatusNotice();
  // The background, the inner area and the plot's black backing left of the panel.
  void DrawBackdrop(Grandel::DrawingContext& context);
  void DrawGrowBox(Grandel::DrawingContext& context);
  // True when `point` is in the grow box; then a resize drag starts.
  bool BeginResize(const Point& point);

  NVEQAnalysisControllerClient* Controller() const { return controller_; }
  WindowManager* GetWindowManager() const { return windowManager_; }
  Value* SampleRateValue() const { return sampleRateValue_; }

 private:
  void SetGroupFrames(const std::vector<GroupFrame>& groups);

  Device* device_;
  WindowManager* windowManager_;
  NVEQAnalysisControllerClient* controller_;
  FrameStyle style_;
  Size firstSize_;
  Value* sampleRateValue_ = nullptr;
  double sampleRate_ = kDefaultSampleRate;
  Grandel::View* mainView_ = nullptr;
  Grandel::View* statusNotice_ = nullptr;
  bool resizing_ = false;
  Point dragOffset_;
  bool closed_ = false;
  Grandel::PngImage* growBox_;
  AnalysisControlPanel panel_;
  ButtonAction pauseAction_;
  std::unique_ptr<PauseButton> pauseButton_;

 protected:
  // On the panel, so they go before it.
  AxisGroup horizontal_{AxisGroup::Direction::kHorizontal};
  AxisGroup vertical_{AxisGroup::Direction::kVertical};
};
