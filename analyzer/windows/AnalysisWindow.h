#pragma once
// The frame every analysis tool window is built on: a view tree in the setup
// panel's tool area with the plot on the left and a control panel on the
// right. The frame attaches the window to its device (the sample rate, value
// 5) and to the analysis controller, keeps the window's settings in the
// device's preference group, lays the window out within its size limits,
// resizes it by the grow box, draws the background and runs the panel's
// menus and axis fields by one set of rules.
//
// A window builds itself in its constructor in this order, between the
// frame's steps: its main views and status notice; LoadPreferences; the
// panel's controls (AttachControlPanel first, then MakeLabel, MakeMenu,
// PlaceField, each menu group's setter and FillMenu); its axis labels and
// SetGroupFrames; FinishConstruction. Its destructor calls CloseFrame first,
// while its views still exist. GUI thread only.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/ButtonView.h"
#include "analyzer/graph/MenuButton.h"
#include "analyzer/graph/NumericField.h"
#include "analyzer/graph/PauseButton.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/windows/AnalysisControlPanel.h"

class StringConstant;
class Value;
class WindowPreferences;
namespace Grandel {
class PngImage;
}

// A mode number's item text, in mode order.
using MenuLabelMap = std::map<std::int32_t, UString>;

class AnalysisWindow : public AnalysisToolWindow,
                       public UIControl,
                       public ButtonView::Client,
                       public TextView::Client,
                       public NumericFieldClient,
                       public StringDisplay,
                       public Grandel::View,
                       public Grandel::MenuItemSelectedListener {
 public:
  static constexpr Color kLabelColor{0.66f, 0.66f, 0.66f, 1.0f};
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
  static constexpr Size kFieldSize{50, 12};

  // Until the device reports a usable rate, and in place of one that is not finite and positive.
  static constexpr double kDefaultSampleRate = 44100.0;
  static constexpr std::int32_t kShiftKey = 0x200;

  // The axis groups' menu items.
  static constexpr std::int32_t kZoomOffset = 0;
  static constexpr std::int32_t kMinMax = 1;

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

  // One pop-up menu of the panel: the mode it shows, its texts, its title,
  // the menu, its button and optionally a text of the current item. The
  // frame opens the menu from the button or the current text and hands a
  // chosen item's mode number to `setMode`.
  struct MenuGroup {
    std::int32_t mode = 0;
    MenuLabelMap labels;
    std::unique_ptr<TextView> title;
    std::unique_ptr<Grandel::DynamicMenu> menu;
    std::unique_ptr<MenuButton> button;
    std::unique_ptr<TextView> current;
    std::function<void(std::int32_t)> setMode;
  };

  // An axis group's four fields in two rows, each row's two fields at one
  // place, and the row labels. Horizontal: zoom / minimum above, position /
  // maximum below. Vertical: zoom / maximum above, position / minimum below.
  struct AxisFields {
    NumericField* zoom = nullptr;
    NumericField* position = nullptr;
    NumericField* minimum = nullptr;
    NumericField* maximum = nullptr;
    TextView* upperLabel = nullptr;
    TextView* lowerLabel = nullptr;
    bool vertical = false;
  };

  // A field's value and the rules it owns from now on (a null rule keeps the field's own).
  struct FieldRules {
    float value = 0;
    float reset = 0;
    float minimum = -1;
    float maximum = 1;
    std::unique_ptr<Incrementor> incrementor;
    std::unique_ptr<MouseTrackWarper> warper;
    std::unique_ptr<StringDisplay> display;

    // Takes ownership of the three rules.
    static FieldRules Make(float value, float reset, float minimum, float maximum, Incrementor* incrementor,
                           MouseTrackWarper* warper, StringDisplay* display) {
      FieldRules rules;
      rules.value = value;
      rules.reset = reset;
      rules.minimum = minimum;
      rules.maximum = maximum;
      rules.incrementor.reset(incrementor);
      rules.warper.reset(warper);
      rules.display.reset(display);
      return rules;
    }
  };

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
  // Menu buttons pressed (state 3) open their menu; the pause button calls
  // SetPaused (on for states 1, 3 and 5). True for every button.
  bool ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) override;
  // A click on a menu's current text opens the menu.
  void LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) override;
  void LabelMouseUp(TextView* label, std::int32_t modifiers) override;
  // The empty text: no field of the frame shows the window's own text.
  UString FormatValue(NumericField* field, float value) override;
  // Mouse clicks and keyboard focus.
  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  // A single space is consumed (and SpaceTyped called); anything else is left to the framework.
  bool HandleKey(const UString& text, int modifiers, int keyCode) override;
  // The grow box: a press in the bottom-right 15 x 15 square, edges included, starts a resize.
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& point, int modifiers) override;
  void MouseUp(int modifiers) override;
  // Hands the chosen item's mode number to the group of the menu.
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

  // Clamps the size to the window's limits, moves the panel, sizes the views
  // and the window, tells the window manager and centres the status notice.
  virtual void Layout(float width, float height);

  // An axis number: a whole number at steps of 1 or more (or a step that is
  // not a positive number), otherwise as many decimals as the step needs
  // plus `extraDecimals` - 1, at most 17.
  static UString FormatAxisNumber(std::int32_t extraDecimals, double step, double value);
  // The rate the windows compute with: `rate` when finite and positive, else 44100.
  static double UsableSampleRate(double rate);

  // Zoom/offset (0) or minimum/maximum (1) in the horizontal group; other modes switch nothing.
  void SetHorizontalMode(std::int32_t mode);
  void BuildHorizontalMenu();

  double SampleRate() const { return sampleRate_; }
  Device* GetDevice() const { return device_; }
  AnalysisControlPanel& ControlPanel() { return panel_; }
  bool IsResizing() const { return resizing_; }
  std::int32_t HorizontalMode() const { return horizontal_.mode; }
  std::int32_t VerticalMode() const { return vertical_.mode; }

 protected:
  // Steps 1 to 4 of every window: the images, the sample rate from the
  // device, the window's view in the tool area at the arguments' size.
  AnalysisWindow(const AnalysisWindowArgs& args, const FrameStyle& style);

  // --- construction and destruction steps, in the order the windows call them
  // Reads the window's settings through ReadPreferences when there is a device.
  void LoadPreferences();
  // The panel at the window's top right, 119 x 360, shown.
  void AttachControlPanel();
  // A label in the labels' grey at size 10 on the panel, its text localised from `key`, sized to it.
  std::unique_ptr<TextView> MakeLabel(const char* key, const Point& at);
  // The group's menu (the window listening, its selection hidden or shown),
  // its button at `buttonFrame` and, when `currentAt` is given, a clickable
  // text of the current item there; `setMode` takes chosen items. The frame
  // keeps a pointer to the group, which lives as long as the window or until
  // ForgetMenu.
  void MakeMenu(MenuGroup& group, const Rect& buttonFrame, bool hideSelection, const Point* currentAt,
                std::function<void(std::int32_t)> setMode);
  void ForgetMenu(const MenuGroup& group);
  // The texts of `keys`, localised, as items 0, 1, ... of the group.
  static void SetMenuLabels(MenuGroup& group, std::initializer_list<const char*> keys);
  // All items anew in mode order, the group's mode checked and shown as its current text.
  void FillMenu(MenuGroup& group);
  // The current text takes the mode's item text (empty for a mode without one) and its size.
  static void ShowCurrentItem(MenuGroup& group);
  // A 50 x 12 field on the panel with the window as its client.
  void PlaceField(NumericField& field, const Point& at, bool visible);
  static void SetFieldRules(NumericField& field, FieldRules rules);
  // The pause button on the panel; its state goes to SetPaused.
  void MakePauseButton(const Rect& frame);
  // Shows one row pair per mode and names the rows; other modes change nothing.
  static void SwitchAxisFields(const AxisFields& fields, std::int32_t mode);
  void SetGroupFrames(const std::vector<GroupFrame>& groups);
  // Attaches the views to the controller and starts it, then lays the window out at its first size.
  void FinishConstruction();
  // Writes the settings, detaches the views from the controller and stops
  // listening to the device; each window's destructor calls it first.
  void CloseFrame();

  // --- what a window adds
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
  PauseButton* Pause() const { return pauseButton_.get(); }

  MenuGroup horizontal_;
  MenuGroup vertical_;
  AxisFields horizontalFields_;
  AxisFields verticalFields_{.vertical = true};

 private:
  MenuGroup* GroupOfMenu(const Grandel::DynamicMenu* menu) const;

  Device* device_;
  WindowManager* windowManager_;
  NVEQAnalysisControllerClient* controller_;
  FrameStyle style_;
  Size firstSize_;
  Value* sampleRateValue_ = nullptr;
  double sampleRate_ = kDefaultSampleRate;
  Grandel::View* mainView_ = nullptr;
  Grandel::View* statusNotice_ = nullptr;
  std::vector<MenuGroup*> menuGroups_;
  bool resizing_ = false;
  Point dragOffset_;
  bool closed_ = false;
  Grandel::PngImage* growBox_;
  AnalysisControlPanel panel_;
  std::unique_ptr<PauseButton> pauseButton_;
};
