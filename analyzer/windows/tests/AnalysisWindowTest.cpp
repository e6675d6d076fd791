/*
 * Tests the frame that analysis windows share, through a minimal subclass whose overrides only
 * record what the frame asks of them. The fixture owns the parent view, the recording window
 * manager and the recording controller, and each test opens its own window on top of them. Opening
 * builds the panel, reads the settings if there is a device and hands the plot to the controller;
 * destroying the window writes the settings and takes the plot back. Several tests therefore end a
 * window early and then look at what it left behind.
 */
#include "analyzer/windows/AnalysisWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "analyzer/windows/WindowPreferences.h"
#include "analyzer/windows/tests/WindowTesting.h"
#include "platform/gui/Menus.h"
#include "platform/root/SystemRoot.h"

namespace {

using windows_testing::kGhost;
using windows_testing::RecordingController;
using windows_testing::RecordingWindowManager;

using PreferenceKeyTable::kXYAxesBrightness;
using PreferenceKeyTable::kXYViewMode;
using PreferenceKeyTable::kXYWindowHeight;
using PreferenceKeyTable::kXYWindowWidth;
using PreferenceKeyTable::kXYXMax;
using PreferenceKeyTable::kXYXMin;

// Both a view and a scope link, so one object can be placed in the window and handed to the
// controller. Blocks it receives are ignored, as these tests look at the frame and not at traces.
class PlotView : public Grandel::View, public ScopeViewLink {
 public:
  void ProcessBlock(FFTProcessor*, std::int32_t) override {}
};

// A window with the frame's parts and nothing else: a plot, a notice, a
// view menu, the pause button, the two axis groups linked by Shift, and an
// axis pair kept in its settings.
class FrameWindow : public AnalysisWindow {
 public:
  static constexpr float kGap = 0.001f;

  // The parts are set up here and not in the base constructor, because virtual calls made there
  // would not reach the overrides below. By this point the member initialisers have run too, so
  // values read from the preferences are not overwritten by defaults such as xMin = -2.
  FrameWindow(const AnalysisWindowArgs& args, const FrameStyle& style) : AnalysisWindow(args, style) {
    plot_.AttachTo(*this, kPlotOrigin);
    plot_.SetSize(args.width - kPlotWidthInset, args.height - kPlotHeightInset);
    plot_.SetVisible(true);
    SetMainView(&plot_);
    notice_.AttachTo(*this, 0, 0);
    notice_.SetSize(120, 30);
    SetStatusNotice(&notice_);
    Open();
  }
  // Has to run in this destructor: closing needs WritePreferences and AttachViews, and once the
  // body has ended the members are gone and virtual calls no longer reach this class.
  ~FrameWindow() override { CloseFrame(); }

  void BuildPanel() override {
    viewTitle_ = MakeLabel("View", {15, 5});
    MakePauseButton({95, 7, 10, 10});
    viewMenu.SetLabels({"Line", "Scatter"});
    // The mode must be stored before ShowCurrentItem, since the text shown belongs to the stored
    // mode: picking the item with value 1 shows "Scatter".
    viewMenu.Attach(ControlPanel(), {{20, 18}, Point{30, 15}}, false, [this](std::int32_t mode) {
      viewMenu.mode = mode;
      viewMenu.ShowCurrentItem();
    });
    viewMenu.Fill();
    // Each axis's fields are recorded; a zoom of 0 is refused.
    auto record = [this](const char* what) {
      // The text pointer is captured by value because these callbacks outlive BuildPanel.
      // Returning false refuses the value before it is recorded, so axisChanges holds accepted
      // values only. The cast drops any fraction: 2 is recorded as "x zoom 2".
      return [this, what](float value) {
        if (std::string(what).ends_with("zoom") && value == 0) return false;
        axisChanges.push_back(std::string(what) + " " + std::to_string(static_cast<int>(value)));
        return true;
      };
    };
    horizontal_.Attach(ControlPanel(), 60,
                       {record("x zoom"), record("x position"), record("x minimum"), record("x maximum")});
    // The vertical menu hides its selection.
    vertical_.Attach(ControlPanel(), 130,
                     {record("y zoom"), record("y position"), record("y minimum"), record("y maximum")}, {}, true);
    // A link works in one direction, so both calls are needed for Shift to carry a zoom from
    // either axis to the other.
    horizontal_.LinkZoomOnShift(vertical_);
    vertical_.LinkZoomOnShift(horizontal_);
  }
  // Three groups, the count ButtonsKeysAndFeatures expects back from the control panel.
  std::vector<GroupFrame> GroupFrames() override {
    return {{viewTitle_.get(), Pause(), viewTitle_.get()},
            {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
            {vertical_.Title(), nullptr, &vertical_.Lowest()}};
  }

  bool NumericFieldChanged(NumericField*, float, std::int32_t) override { return true; }

  // The results can be ignored, because a failed read leaves its variable untouched and the
  // default stays. The limits go through one call so that they are accepted or refused as a pair.
  void ReadPreferences(WindowPreferences& preferences) override {
    preferences.ReadRange(kXYXMin, kXYXMax, xMin, xMax, kGap);
    preferences.ReadInt(kXYViewMode, viewMode);
    preferences.ReadFloat(kXYAxesBrightness, brightness);
  }
  // Uses the same keys as ReadPreferences, so the two have to change together. The window's size
  // is not written here; the frame stores it under the keys named in its style.
  void WritePreferences(WindowPreferences& preferences) override {
    preferences.WriteFloat(kXYXMin, xMin);
    preferences.WriteFloat(kXYXMax, xMax);
    preferences.WriteInt(kXYViewMode, viewMode);
    preferences.WriteFloat(kXYAxesBrightness, brightness);
  }
  void DeviceAttached(Device&) override { ++deviceAttachments; }
  void SampleRateChanged() override { ++rateChanges; }
  // Detaching passes null so that the controller is not left with a pointer to plot_, which dies
  // with the window.
  void AttachViews(NVEQAnalysisControllerClient& controller, bool attach) override {
    controller.SetXYScopeView(attach ? &plot_ : nullptr);
  }
  void LayoutRefresh() override { ++layouts; }
  void SetPaused(bool value) override { paused.push_back(value); }
  void SpaceTyped() override { ++spaces; }

  Grandel::View& plot() { return plot_; }
  Grandel::View& notice() { return notice_; }

  PanelMenu viewMenu;
  // StoredValuesThatCannotBeAppliedKeepTheDefaultsAndAreNamed expects exactly these defaults, -2,
  // 2 and 0.5, wherever a stored value is refused.
  float xMin = -2.0f;
  float xMax = 2.0f;
  std::int32_t viewMode = 0;
  float brightness = 0.5f;
  int deviceAttachments = 0;
  int rateChanges = 0;
  int layouts = 0;
  int spaces = 0;
  std::vector<bool> paused;
  std::vector<std::string> axisChanges;

 private:
  PlotView plot_;
  Grandel::View notice_;
  std::unique_ptr<TextView> viewTitle_;
};

// Names only the keys for the stored size and takes its limits from the defaults of FrameStyle. It
// is not boundless: the layout test expects at least 500 x 307.
constexpr AnalysisWindow::FrameStyle kFreeStyle{.widthKey = &kXYWindowWidth, .heightKey = &kXYWindowHeight};
// Held between 500 x 400 and 1000 x 600, the plot never kept square.
constexpr AnalysisWindow::FrameStyle kBoundedStyle{
    .minimumSize = {500, 400}, .maximumSize = {1000, 600}, .squareOnShift = false};

// Resets the preferences before and after each test, so that settings held in memory do not pass
// from one test to the next. What was stored on disk survives a reset, which the tests of stored
// settings rely on.
class Frame : public ::testing::Test {
 protected:
  Frame() { Grandel::Preference::ResetForTesting(); }
  ~Frame() override { Grandel::Preference::ResetForTesting(); }

  // The test owns the window while the fixture owns what its arguments point to, so the window has
  // to end first, as a local of the test body does. Without a device the window has no settings.
  std::unique_ptr<FrameWindow> Open(Size size, const AnalysisWindow::FrameStyle& style = kFreeStyle,
                                    Device* device = nullptr) {
    return std::make_unique<FrameWindow>(
        AnalysisWindowArgs{&window_.root(), device, &manager_, &controller_, size.width, size.height}, style);
  }
  // Has to follow any change of the place where the preferences are stored: one test edits the
  // file found here, another expects that there is none.
  std::filesystem::path PreferencesFile() const {
    return platform::SystemRoot() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
  }

  // Keys without a translation are their own text.
  model_testing::Texts texts_{};
  // Larger than any window the tests ask for; the largest request is 1200 x 700.
  Grandel::testing::TestWindow window_{1300, 800};
  RecordingWindowManager manager_;
  RecordingController controller_;
};

// The smallest free window, 500 x 307, leaves a square plot: 500 - 273 = 227 wide and 307 - 80 =
// 227 high. The window manager must hear the corrected size, not the requested one.
TEST_F(Frame, LayoutHoldsEachWindowWithinItsLimitsAndTellsTheWindowManager) {
  struct Case {
    const char* name;
    AnalysisWindow::FrameStyle style;
    Size requested;
    Size laidOut;
  };
  const Case cases[] = {
      {"free, too small", kFreeStyle, {300, 200}, {500, 307}},
      {"free, large", kFreeStyle, {1200, 700}, {1200, 700}},
      {"bounded, too large", kBoundedStyle, {1200, 700}, {1000, 600}},
      {"bounded, too small", kBoundedStyle, {300, 200}, {500, 400}},
      {"bounded, inside", kBoundedStyle, {640, 480}, {640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager is shared by all cases, so sizes from the previous window are dropped first.
    manager_.sizes.clear();
    auto window = Open(c.requested, c.style);
    EXPECT_EQ(window->GetSize(), c.laidOut);
    ASSERT_FALSE(manager_.sizes.empty());
    EXPECT_EQ(manager_.sizes.back(), c.laidOut);
    EXPECT_EQ(window->ControlPanel().GetPosition(), (Point{c.laidOut.width - 134, 10}));
    EXPECT_EQ(window->plot().GetFrame(), (Rect{80, 40, c.laidOut.width - 273, c.laidOut.height - 80}));
    const Rect plot = window->plot().GetFrame();
    // The notice is centred on the plot in whole pixels. In a 1000 x 600 window the plot is 727 x
    // 520, so x is 80 + trunc(303.5 + 1) = 384 and y is 40 + trunc(245 + 1) = 286.
    EXPECT_EQ(window->notice().GetPosition(), (Point{plot.x + std::trunc((plot.width - 120) * 0.5f + 1),
                                                     plot.y + std::trunc((plot.height - 30) * 0.5f + 1)}));
    // One layout per opening, even when the requested size had to be corrected.
    EXPECT_EQ(window->layouts, 1);
  }
}

// With Shift the height follows the width: 900 wide gives a plot of 900 - 273 = 627, and 627 + 80
// makes the window 707 high, whatever height the pointer asks for.
TEST_F(Frame, TheGrowBoxResizesAndShiftKeepsThePlotSquare) {
  struct Case {
    const char* name;
    AnalysisWindow::FrameStyle style;
    int modifiers;
    Size reached;
  };
  // The drag ends at a point that asks for 900 x 400.
  const Case cases[] = {
      {"plain", kFreeStyle, 0, {900, 400}},
      {"Shift", kFreeStyle, AnalysisWindow::kShiftKey, {900, 707}},
      {"Shift, never square", kBoundedStyle, AnalysisWindow::kShiftKey, {900, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = Open({600, 450}, c.style);
    // 3 pixels inside the grip's corner: the drag keeps that offset.
    window->MouseDown({597, 447}, 0, false);
    ASSERT_TRUE(window->IsResizing());
    window->MouseDragged({897, 397}, c.modifiers);
    EXPECT_EQ(window->GetSize(), c.reached);
    EXPECT_EQ(manager_.sizes.back(), c.reached);
    window->MouseUp(0);
    EXPECT_FALSE(window->IsResizing());
    window->MouseDragged({1000, 500}, 0);
    EXPECT_EQ(window->GetSize(), c.reached) << "no resize after the release";
  }
  // Repeats the Shift drag to look at the plot itself. The button is never released, so this
  // window also ends in the middle of a drag.
  auto window = Open({600, 450});
  window->MouseDown({597, 447}, 0, false);
  window->MouseDragged({897, 397}, AnalysisWindow::kShiftKey);
  EXPECT_EQ(window->plot().GetSize(), (Size{627, 627}));
}

// In a 600 x 450 window the box runs from (585, 435) to (600, 450), with both edges counted, so
// even the corner point just past the last pixel grabs it. One pixel further left or up misses.
TEST_F(Frame, OnlyTheBottomRightSquareWithItsEdgesIsTheGrowBox) {
  const struct {
    Point point;
    bool grows;
  } cases[] = {
      {{585, 435}, true},  {{600, 450}, true},  {{592, 443}, true},
      {{584, 440}, false}, {{590, 434}, false}, {{300, 200}, false},
  };
  auto window = Open({600, 450});
  for (const auto& c : cases) {
    window->MouseDown(c.point, 0, false);
    EXPECT_EQ(window->IsResizing(), c.grows) << c.point.x << "," << c.point.y;
    // Ends a resize that the press may have begun, so that the next point starts from a window at
    // rest.
    window->MouseUp(0);
  }
}

// The step decides the decimals: with one extra, 0.1 gives one, 0.01 two and 0.001 three. A step
// of 0.25 needs an extra of 2 to show its second digit. Steps of 1 and above print whole numbers
// cut toward zero, so 12.7 gives 12 and -12.7 gives -12. An extra of -5 must not lead to a
// negative number of decimals.
TEST_F(Frame, AxisNumbers) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::int32_t extra;
    double step;
    double value;
    const char* text;
  } cases[] = {
      {2, 0.25, 0.25, "0.25"},
      {1, 0.001, 0.0125, "0.013"},
      {1, 5, 12.7, "12"},
      {1, 5, -12.7, "-12"},
      {1, 0.5, 1.5, "1.5"},
      {1, 0.1, -0.3, "-0.3"},
      {1, 0.01, 0.07, "0.07"},
      {1, 2.0, 4.0, "4"},
      {1, 1.0, 2147483647.9, "2147483647"},
      // Beyond int32, whole numbers without overflow.
      {1, 1.0, 3e9 + 0.7, "3000000000"},
      {1, 1.0, -5e9 - 0.5, "-5000000000"},
      // A step that is not a positive number prints whole numbers.
      {1, 0.0, 3.7, "3"},
      {1, -0.1, -3.7, "-3"},
      {1, kNaN, 2.5, "2"},
      {1, kInf, 2.5, "2"},
      // At most 17 decimals, however fine the step.
      {1, 1e-300, 0.5, "0.50000000000000000"},
      {-5, 0.1, 0.5, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnalysisWindow::FormatAxisNumber(c.extra, c.step, c.value).ToUTF8(), c.text)
        << c.extra << " " << c.step << " " << c.value;
  }
  // 1e200 no longer fits 128 characters: printed whole.
  const std::string huge = AnalysisWindow::FormatAxisNumber(1, 0.1, 1e200).ToUTF8();
  // The double nearest to 1e200 lies just below it and has 200 digits; the point and one decimal
  // make 202 characters. The one nearest to 1e300 lies just above, hence 301 digits without
  // decimals.
  EXPECT_EQ(huge.size(), 202u);
  EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
  EXPECT_EQ(AnalysisWindow::FormatAxisNumber(1, 1.0, 1e300).ToUTF8().size(), 301u);
  // The wording for NaN is left open; only an empty text is ruled out.
  EXPECT_FALSE(AnalysisWindow::FormatAxisNumber(1, 1.0, kNaN).ToUTF8().empty());
}

// The rate is replaced where it is used, not where it is stored: the device's value may be 0,
// negative or not finite, while SampleRate still answers a number that can be divided by.
TEST_F(Frame, ASampleRateThatIsNotFiniteAndPositiveCountsAs44100) {
  const struct {
    float rate;
    double used;
  } cases[] = {
      {48000, 48000},
      {0, 44100},
      {-48000, 44100},
      {std::numeric_limits<float>::quiet_NaN(), 44100},
      {std::numeric_limits<float>::infinity(), 44100},
      {192000, 192000},
  };
  DeviceGhost ghost(kGhost);
  // The ghost's rate is 0 until a capture reports one.
  auto window = Open({600, 450}, kFreeStyle, &ghost);
  EXPECT_EQ(window->SampleRate(), 44100.0);
  window->AttachToDevice();
  EXPECT_EQ(window->SampleRate(), 44100.0);
  EXPECT_EQ(window->deviceAttachments, 1);
  Value* rate = ghost.GetGlobalValue(DeviceGhost::kSampleRate);
  for (const auto& c : cases) {
    // Counted as a difference because each report must be passed on, even one that leaves the rate
    // in use alone: 0 followed by -48000 means 44100 both times but notifies twice.
    const int changes = window->rateChanges;
    rate->UpdateFromDeviceAndNotify(c.rate, 0);
    EXPECT_EQ(window->SampleRate(), c.used) << c.rate;
    EXPECT_EQ(window->rateChanges, changes + 1) << c.rate;
  }
  // A window built once the rate is known starts with it.
  rate->UpdateFromDeviceAndNotify(96000, 0);
  // The first window is destroyed before the second opens, so the listener count at the end shows
  // that each one has taken its own listener away.
  window.reset();
  auto next = Open({600, 450}, kFreeStyle, &ghost);
  EXPECT_EQ(next->SampleRate(), 96000.0);
  next.reset();
  // Gone windows hear nothing.
  EXPECT_EQ(rate->GetListenerCount(), 0);
}

TEST_F(Frame, WithoutADeviceNothingIsReadOrWrittenAndTheRateIs44100) {
  auto window = Open({600, 450});
  window->AttachToDevice();
  EXPECT_EQ(window->deviceAttachments, 0);
  EXPECT_EQ(window->SampleRate(), 44100.0);
  // Changes a setting so that there would be something worth writing, then closes the window; the
  // missing file shows that closing wrote nothing.
  window->xMin = -1;
  window.reset();
  EXPECT_FALSE(std::filesystem::exists(PreferencesFile()));
}

TEST_F(Frame, TheControllerGetsTheViewAndStartsAndLosesTheViewAtTheEnd) {
  auto window = Open({600, 450});
  ASSERT_EQ(controller_.xyViews.size(), 1u);
  // The view and the link are two separate bases of PlotView, and their addresses can differ. The
  // cast therefore goes down to PlotView first and then up to the link, which gives the pointer
  // the controller was handed.
  EXPECT_EQ(controller_.xyViews[0], static_cast<ScopeViewLink*>(dynamic_cast<PlotView*>(&window->plot())));
  EXPECT_EQ(controller_.runs, std::vector<bool>{true});
  window.reset();
  ASSERT_EQ(controller_.xyViews.size(), 2u);
  EXPECT_EQ(controller_.xyViews[1], nullptr);
  EXPECT_EQ(controller_.runs, std::vector<bool>{true}) << "the controller keeps running";
}

// The inner block ends the window, and its destructor stores the settings. The reset that follows
// makes the later reads come from the stored file instead of memory. The limits are exact in
// binary, so they can be compared for equality after being written as text.
TEST_F(Frame, SettingsWrittenAtTheEndAreReadByTheNextWindow) {
  DeviceGhost ghost(kGhost);
  {
    auto window = Open({640, 480}, kFreeStyle, &ghost);
    window->xMin = -0.5f;
    window->xMax = 1.5f;
    window->viewMode = 3;
  }
  Grandel::Preference::ResetForTesting();
  {
    Grandel::Preference stored(kGhost.uid);
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(stored.GetInt(kXYWindowWidth, width));
    EXPECT_TRUE(stored.GetInt(kXYWindowHeight, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
  }
  auto window = Open({640, 480}, kFreeStyle, &ghost);
  EXPECT_EQ(window->xMin, -0.5f);
  EXPECT_EQ(window->xMax, 1.5f);
  EXPECT_EQ(window->viewMode, 3);
}

// The values of a hand-edited file: what reaches the window, and what standard error names.
TEST_F(Frame, StoredValuesThatCannotBeAppliedKeepTheDefaultsAndAreNamed) {
  // A pair is taken when minimum <= maximum - 0.001: 0.5009 leaves 0.4999, below 0.5, and is
  // refused, while 0.50105 leaves 0.50005 and is taken. An empty maximum means the key is absent,
  // so the minimum is checked against the default 2: 1.5 fits, 2.5 does not. A refused pair names
  // both keys, even if just one value is bad.
  const struct {
    const char* name;
    const char* minimum;
    const char* maximum;
    const char* brightness;
    float xMin, xMax, appliedBrightness;
    bool rangeNamed;
    bool brightnessNamed;
  } cases[] = {
      {"sane", "-1.0", "1.0", "0.25", -1.0f, 1.0f, 0.25f, false, false},
      {"out of range is applied", "-100", "1e30", "7", -100.0f, 1e30f, 7.0f, false, false},
      {"inverted", "1.0", "-1.0", "0.25", -2.0f, 2.0f, 0.25f, true, false},
      {"equal", "0.5", "0.5", "0.25", -2.0f, 2.0f, 0.25f, true, false},
      {"narrower than the gap", "0.5", "0.5009", "0.25", -2.0f, 2.0f, 0.25f, true, false},
      {"exactly the gap", "0.5", "0.50105", "0.25", 0.5f, 0.50105f, 0.25f, false, false},
      {"not a number", "nan", "1.0", "nan", -2.0f, 2.0f, 0.5f, true, true},
      {"infinite", "-inf", "inf", "inf", -2.0f, 2.0f, 0.5f, true, true},
      {"beyond float", "-1e300", "1e300", "1e300", -2.0f, 2.0f, 0.5f, true, true},
      {"above the default maximum", "1.5", "", "0.25", 1.5f, 2.0f, 0.25f, false, false},
      {"minimum above the default maximum", "2.5", "", "0.25", -2.0f, 2.0f, 0.25f, true, false},
  };
  DeviceGhost ghost(kGhost);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Memory is cleared before the file is removed, so each case starts with neither old values
    // nor an old file.
    Grandel::Preference::ResetForTesting();
    std::filesystem::remove(PreferencesFile());
    // Written through the preferences with stand-ins, then edited by hand.
    {
      Grandel::Preference stored(kGhost.uid);
      stored.SetFloat(kXYXMin, 111);
      if (*c.maximum) stored.SetFloat(kXYXMax, 222);
      stored.SetFloat(kXYAxesBrightness, 333);
      stored.SetInt(kXYViewMode, 9);
    }
    std::string text;
    {
      std::ifstream file(PreferencesFile());
      text.assign(std::istreambuf_iterator<char>(file), {});
    }
    for (auto [standIn, value] :
         {std::pair{"\"111\"", c.minimum}, std::pair{"\"222\"", c.maximum}, std::pair{"\"333\"", c.brightness}}) {
      const auto at = text.find(standIn);
      if (at != std::string::npos) text.replace(at, std::string(standIn).size(), std::string("\"") + value + "\"");
    }
    // The temporary stream is closed at the end of this statement, so the edited text is on disk
    // before the window reads it.
    std::ofstream(PreferencesFile()) << text;
    Grandel::Preference::ResetForTesting();
    ::testing::internal::CaptureStderr();
    // The settings are read while the window opens, so the capture of standard error needs to span
    // only this line.
    auto window = Open({600, 450}, kFreeStyle, &ghost);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(window->xMin, c.xMin);
    EXPECT_EQ(window->xMax, c.xMax);
    EXPECT_EQ(window->brightness, c.appliedBrightness);
    EXPECT_EQ(window->viewMode, 9) << "an unknown mode is the window's to handle";
    EXPECT_EQ(errors.find("\"XYXMin\"") != std::string::npos, c.rangeNamed) << errors;
    EXPECT_EQ(errors.find("\"XYXMax\"") != std::string::npos, c.rangeNamed) << errors;
    EXPECT_EQ(errors.find("\"XYAxesBrightness\"") != std::string::npos, c.brightnessNamed) << errors;
    // Closing writes the settings again, so it has to happen before the next case removes the
    // file.
    window.reset();
  }
}

TEST_F(Frame, AxisGroupsSwitchBetweenZoomOffsetAndMinMax) {
  auto window = Open({600, 450});
  AxisGroup& h = window->HorizontalAxis();
  AxisGroup& v = window->VerticalAxis();
  // Lists the fields as zoom, position, minimum, maximum. Each mode shows one pair and hides the
  // other, as both pairs share two rows.
  auto shown = [](const AxisGroup& g) {
    return std::vector<bool>{g.Zoom().IsVisible(), g.Position().IsVisible(), g.Minimum().IsVisible(),
                             g.Maximum().IsVisible()};
  };
  auto rows = [](const AxisGroup& g) {
    return g.UpperLabel()->GetLayout()->GetText().ToUTF8() + "/" + g.LowerLabel()->GetLayout()->GetText().ToUTF8();
  };
  EXPECT_EQ(shown(h), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(rows(h), "Zoom/Pos");

  // Picks the second item as a user would; items count from 1, while the mode it carries is 1
  // because modes count from 0.
  h.Menu().MenuItemSelected(h.Menu().Menu(), 2, AnalysisWindow::kMinMax);
  EXPECT_EQ(window->HorizontalMode(), 1);
  EXPECT_EQ(shown(h), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(rows(h), "Min/Max");

  v.Menu().MenuItemSelected(v.Menu().Menu(), 2, AnalysisWindow::kMinMax);
  EXPECT_EQ(shown(v), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(rows(v), "Max/Min") << "the larger value on top";
  EXPECT_EQ(v.Minimum().GetFrame().y, v.Position().GetFrame().y) << "the minimum takes the position's row";

  // A mode outside the menu is stored but switches nothing.
  window->SetHorizontalMode(9);
  EXPECT_EQ(window->HorizontalMode(), 9);
  EXPECT_EQ(shown(h), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(rows(h), "Min/Max");
  window->SetHorizontalMode(0);
  EXPECT_EQ(shown(h), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(rows(h), "Zoom/Pos");
}

// The typed axis is recorded first and the linked one second. A zoom that is passed on must not
// come back, or "x zoom 3" would appear again after "y zoom 3".
TEST_F(Frame, AZoomTypedWithShiftZoomsTheOtherAxisToo) {
  auto window = Open({600, 450});
  AxisGroup& h = window->HorizontalAxis();
  AxisGroup& v = window->VerticalAxis();
  EXPECT_TRUE(h.Zoom().RequestValue(2, 0));
  EXPECT_EQ(window->axisChanges, (std::vector<std::string>{"x zoom 2"}));
  EXPECT_TRUE(h.Zoom().RequestValue(3, AnalysisWindow::kShiftKey));
  EXPECT_TRUE(v.Zoom().RequestValue(4, AnalysisWindow::kShiftKey));
  EXPECT_EQ(window->axisChanges,
            (std::vector<std::string>{"x zoom 2", "x zoom 3", "y zoom 3", "y zoom 4", "x zoom 4"}));
  EXPECT_EQ(h.Zoom().GetValue(), 4);
  EXPECT_EQ(v.Zoom().GetValue(), 4);
  // A refused zoom goes to neither axis; positions and limits are never linked.
  EXPECT_FALSE(h.Zoom().RequestValue(0, AnalysisWindow::kShiftKey));
  EXPECT_TRUE(h.Position().RequestValue(1, AnalysisWindow::kShiftKey));
  EXPECT_TRUE(v.Minimum().RequestValue(-1, AnalysisWindow::kShiftKey));
  EXPECT_EQ(v.Zoom().GetValue(), 4);
  EXPECT_EQ(window->axisChanges, (std::vector<std::string>{"x zoom 2", "x zoom 3", "y zoom 3", "y zoom 4", "x zoom 4",
                                                           "x position 1", "y minimum -1"}));
}

TEST_F(Frame, MenusAreFilledInModeOrderWithTheModeChecked) {
  auto window = Open({600, 450});
  // Reads the marks from the Windows menu itself, where positions count from 0, unlike GetItemText
  // below. Only for menus with two items: GetMenuState answers a missing position with all bits
  // set, which would read as checked.
  auto checked = [](const PanelMenu& menu) {
    std::vector<bool> marks;
    for (UINT item = 0; item < 2; ++item) {
      marks.push_back((GetMenuState(menu.Menu()->GetMenu().Get(), item, MF_BYPOSITION) & MF_CHECKED) != 0);
    }
    return marks;
  };
  PanelMenu& horizontal = window->HorizontalAxis().Menu();
  PanelMenu& vertical = window->VerticalAxis().Menu();
  for (PanelMenu* menu : {&horizontal, &vertical}) {
    EXPECT_EQ(menu->Menu()->GetItemText(1).ToUTF8(), "ZoomOffset");
    EXPECT_EQ(menu->Menu()->GetItemText(2).ToUTF8(), "MinMax");
    EXPECT_EQ(checked(*menu), (std::vector<bool>{true, false}));
  }
  // Setting the mode alone changes nothing in the menu; Fill moves the mark.
  horizontal.mode = 1;
  horizontal.Fill();
  EXPECT_EQ(checked(horizontal), (std::vector<bool>{false, true}));
  EXPECT_EQ(horizontal.Menu()->GetSelectedRefCon(), 1);
  // The vertical menu hides its selection: its group fills it again on a mode and the item carries the mark.
  vertical.MenuItemSelected(vertical.Menu(), 2, 1);
  EXPECT_EQ(checked(vertical), (std::vector<bool>{false, true}));
  EXPECT_EQ(vertical.Menu()->GetSelectedIndex(), 0);
  // A mode without an item: nothing checked, no current text.
  EXPECT_EQ(window->viewMenu.Current()->GetLayout()->GetText().ToUTF8(), "Line");
  window->viewMenu.MenuItemSelected(window->viewMenu.Menu(), 2, 1);
  EXPECT_EQ(window->viewMenu.Current()->GetLayout()->GetText().ToUTF8(), "Scatter");
  window->viewMenu.mode = 7;
  window->viewMenu.Fill();
  EXPECT_EQ(checked(window->viewMenu), (std::vector<bool>{false, false}));
  EXPECT_TRUE(window->viewMenu.Current()->GetLayout()->GetText().empty());
}

TEST_F(Frame, ButtonsKeysAndFeatures) {
  auto window = Open({600, 450});
  // Odd states are the pressed ones and pause, even ones resume, so each pair here records true
  // and then false.
  for (std::int32_t state : {1, 0, 3, 2, 5, 4}) window->Pause()->ChangeState(state, 0);
  EXPECT_EQ(window->paused, (std::vector<bool>{true, false, true, false, true, false}));
  // Menu buttons in other states than pressed open nothing; every button is answered true.
  MenuButton& button = *window->HorizontalAxis().Menu().Button();
  EXPECT_TRUE(window->HorizontalAxis().Menu().ButtonEvent(&button, 1, 0));

  EXPECT_TRUE(window->HandleKey(u" ", 0, 0));
  EXPECT_EQ(window->spaces, 1);
  EXPECT_FALSE(window->HandleKey(u"a", 0, 0));
  // Only a single space counts as the pause key; two in one text are left unhandled.
  EXPECT_FALSE(window->HandleKey(u"  ", 0, 0));
  EXPECT_EQ(window->spaces, 1);

  EXPECT_TRUE(window->SupportsFeature(0));
  EXPECT_TRUE(window->SupportsFeature(1));
  for (int feature : {2, 3, 4, 5}) EXPECT_FALSE(window->SupportsFeature(feature)) << feature;
  EXPECT_TRUE(window->ControlPanel().SupportsFeature(4));
  for (int feature : {0, 1, 2, 3}) EXPECT_FALSE(window->ControlPanel().SupportsFeature(feature)) << feature;
  EXPECT_EQ(window->ControlPanel().GroupFrames().size(), 3u);
}

// Draws a 600 x 450 window and samples pixels on both sides of each border. The panel starts at
// 600 - 134 = 466, where nothing may be painted, so that pixel stays fully transparent.
TEST_F(Frame, TheBackdropFillsTheAreaLeftOfThePanel) {
  auto window = Open({600, 450});
  Grandel::testing::TestSurface surface(600, 450);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  window->Draw(context);
  // The colour components 0.27 and 0.16 in bytes.
  auto grey = [](int level) { return 0xFF000000u | (level << 16) | (level << 8) | level; };
  // Panel left edge 466: background to 15 inside it, the inner area, the black backing from (80, 41) to (371, 409).
  const struct {
    int x, y;
    Gdiplus::ARGB color;
  } cases[] = {
      {0, 0, grey(68)},     {14, 200, grey(68)},  {465, 449, grey(68)}, {15, 15, grey(40)},
      {79, 200, grey(40)},  {450, 434, grey(40)}, {80, 41, grey(0)},    {370, 408, grey(0)},
      {371, 200, grey(40)}, {200, 409, grey(40)}, {466, 200, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(surface.Pixel(c.x, c.y), c.color) << c.x << "," << c.y;
}

}  // namespace
