// The oscilloscope window headless: its layout limits, fields in seconds and
// samples, refused axis gaps, meters per view mode, rulers and readout, the
// lamp and the space key, and settings kept per device, hostile ones included.

#include "analyzer/windows/ScopeWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/RulerControlPoint.h"
#include "analyzer/windows/tests/WindowTesting.h"
#include "platform/gui/Menus.h"
#include "platform/root/SystemRoot.h"

namespace {

using windows_testing::kGhost;
using windows_testing::RecordingController;
using windows_testing::RecordingWindowManager;

std::string Text(const UString& text) { return text.ToUTF8(); }

// Looks the item up by its place in the menu, counted from zero, not by its command id. The cast
// is needed because GetMenu is not callable on a const menu.
bool Checked(const Grandel::DynamicMenu& menu, int position) {
  return (GetMenuState(const_cast<Grandel::DynamicMenu&>(menu).GetMenu().Get(), static_cast<UINT>(position),
                       MF_BYPOSITION) &
          MF_CHECKED) != 0;
}

// Holds what an opened window refers to: the root, the recording manager and the recording
// controller. A closing window still calls the controller, so it has to go before the fixture
// does; the tests manage this by keeping windows in local pointers. A ghost is likewise declared
// before the window that uses it, so that it is destroyed later.
class Scope : public ::testing::Test {
 protected:
  // Preferences are shared by the whole process. They are dropped before and after each test, so
  // no window starts from settings cached by another.
  Scope() { Grandel::Preference::ResetForTesting(); }
  ~Scope() override { Grandel::Preference::ResetForTesting(); }

  // Builds the window on the fixture's recorders, so its size requests land in manager_ and its
  // trace view in controller_. Tests that need neither a sample rate nor stored settings leave the
  // device null.
  std::unique_ptr<ScopeWindow> Open(Size size, Device* device = nullptr) {
    auto window = std::make_unique<ScopeWindow>(
        AnalysisWindowArgs{&window_.root(), device, &manager_, &controller_, size.width, size.height});
    window->AttachToDevice();
    return window;
  }
  std::filesystem::path PreferencesFile() const {
    return platform::SystemRoot() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
  }
  // The ghost's group as a hand would write it.
  void Store(const std::string& entries) {
    // The stream is a temporary that ends with its statement, so the file is complete and closed
    // before the reset below. Resetting afterwards makes the next window read this file and not
    // values held in memory.
    std::filesystem::create_directories(PreferencesFile().parent_path());
    std::ofstream(PreferencesFile()) << "<?xml version=\"1.0\"?><resource_list><XSET name=\"Quvo Sonoptic\"><XSET name=\""
                                     << kGhost.uid.ToUTF8() << "\">" << entries << "</XSET></XSET></resource_list>";
    Grandel::Preference::ResetForTesting();
  }
  // Changes the rate through the ghost's own value with a notification, so an open window hears of
  // it as a change from its device. The window has to be opened on this same ghost.
  static void SetRate(DeviceGhost& ghost, float rate) {
    ghost.GetGlobalValue(DeviceGhost::kSampleRate)->UpdateFromDeviceAndNotify(rate, 0);
  }
  // A drag far enough to reach the end of the field's range.
  static void DragToEnd(NumericField& field, float direction) {
    // The distance is 1e9 in the given direction, 1 for the top of the range and -1 for the
    // bottom, and the field stops at its limit. The final MouseUp ends the drag, so the next call
    // starts a new one from the current value.
    field.MouseDown({1, 1}, 0, false);
    field.MouseDragged({direction * 1e9f, 0}, 0);
    field.MouseUp(0);
  }
  // Passing true as the last argument of MouseDown puts the field back to its reset value; the
  // drags pass false. No movement or release is needed.
  static void Reset(NumericField& field) { field.MouseDown({1, 1}, 0, true); }

  // Keys without a translation are their own text.
  model_testing::Texts texts_{};
  Grandel::testing::TestWindow window_{1300, 800};
  RecordingWindowManager manager_;
  RecordingController controller_;
};

// Sizes outside the limits are pulled to the nearest one for width and height separately, both
// when the window opens and while the grow box is dragged.
TEST_F(Scope, LayoutHoldsTheWindowBetween500x400And1000x600AndSizesTheTraces) {
  struct Case {
    Size requested;
    Size laidOut;
  };
  for (const Case& c : {Case{{1200, 700}, {1000, 600}}, Case{{300, 200}, {500, 400}}, Case{{800, 500}, {800, 500}}}) {
    SCOPED_TRACE(c.requested.width);
    // manager_ serves all cases, so sizes left by the previous window are removed; the last entry
    // then belongs to this one.
    manager_.sizes.clear();
    auto window = Open(c.requested);
    EXPECT_EQ(window->GetSize(), c.laidOut);
    ASSERT_FALSE(manager_.sizes.empty());
    EXPECT_EQ(manager_.sizes.back(), c.laidOut);
    // For 800x500 this gives a trace frame of 527x420 at (80, 40), with the panel at x = 666.
    EXPECT_EQ(window->TraceView().GetFrame(), (Rect{80, 40, c.laidOut.width - 273, c.laidOut.height - 80}));
    EXPECT_EQ(window->ControlPanel().GetPosition(), (Point{c.laidOut.width - 134, 10}));
    // Measure fields above the traces' corners, the readout centred between.
    const Rect trace = window->TraceView().GetFrame();
    // With a trace width of 527 the right field starts at 80 + 527 - 75 = 532 and the 250 wide
    // readout at 80 + 277 / 2 = 218.5.
    EXPECT_EQ(window->LeftMeasureField().GetPosition(), (Point{80, 26}));
    EXPECT_EQ(window->RightMeasureField().GetPosition(), (Point{80 + trace.width - 75, 26}));
    EXPECT_EQ(window->DeltaReadout().GetPosition(), (Point{80 + (trace.width - 250) * 0.5f, 26}));
    EXPECT_EQ(window->DeltaReadout().IsVisible(), true);
    // The measure fields need more than 400 pixels of trace: 1000 leaves 727 and 800 leaves 527,
    // but 500 leaves only 227, so there they are hidden while the readout stays.
    EXPECT_EQ(window->LeftMeasureField().IsVisible(), trace.width > 400);
  }
  // The grow box: no Shift rule, the limits hold.
  auto window = Open({600, 450});
  // The press is 3 pixels inside the corner of the 600x450 window. The size follows the pointer's
  // movement from there: 300 right and 50 up give 900x400, and Shift changes nothing.
  window->MouseDown({597, 447}, 0, false);
  window->MouseDragged({897, 397}, AnalysisWindow::kShiftKey);
  EXPECT_EQ(window->GetSize(), (Size{900, 400}));
  // The pointer asks for about 2003x2003, and the upper limits hold it at 1000x600.
  window->MouseDragged({2000, 2000}, 0);
  EXPECT_EQ(window->GetSize(), (Size{1000, 600}));
  window->MouseUp(0);
}

// The controller is handed the trace view when the window opens and null when it closes, so it
// does not keep a pointer to a destroyed view.
TEST_F(Scope, TheWindowFeedsItsTraceViewFromTheControllerUntilItGoes) {
  auto window = Open({800, 500});
  ASSERT_EQ(controller_.scopeViews.size(), 1u);
  EXPECT_EQ(controller_.scopeViews[0], &window->TraceView());
  EXPECT_EQ(controller_.runs, std::vector<bool>{true});
  // Destroys the window while controller_ is still alive, so the call made on closing can be
  // examined.
  window.reset();
  ASSERT_EQ(controller_.scopeViews.size(), 2u);
  EXPECT_EQ(controller_.scopeViews[1], nullptr);
  // Still the single entry from opening: closing the window sends no stop.
  EXPECT_EQ(controller_.runs, std::vector<bool>{true}) << "the controller keeps running";
}

// The axis itself is kept in samples and the unit only changes what the fields show. At 48000 Hz
// the default minimum of -3000 samples reads -0.0625 s, and the range end of 44100 samples reads
// 0.91875 s.
TEST_F(Scope, TimeFieldsShowSecondsAtTheDeviceRateAndSamplesOnRequest) {
  DeviceGhost ghost(kGhost);
  auto window = Open({800, 500}, &ghost);
  SetRate(ghost, 48000);
  AxisGroup& horizontal = window->HorizontalAxis();
  // The limits are shown only in this mode; it hides the zoom field and shows minimum and maximum
  // in its place.
  window->SetHorizontalMode(AnalysisWindow::kMinMax);
  EXPECT_TRUE(horizontal.Minimum().IsVisible());
  EXPECT_FALSE(horizontal.Zoom().IsVisible());
  EXPECT_EQ(horizontal.Minimum().GetValue(), -3000.0f / 48000);
  // The reset value and the ends of the range, in seconds.
  DragToEnd(horizontal.Maximum(), 1);
  EXPECT_EQ(horizontal.Maximum().GetValue(), 0.91875f);
  EXPECT_EQ(window->TraceView().GetTimeMax(), 44100.0f);
  DragToEnd(horizontal.Minimum(), -1);
  EXPECT_EQ(horizontal.Minimum().GetValue(), -0.91875f);
  Reset(horizontal.Minimum());
  EXPECT_EQ(horizontal.Minimum().GetValue(), -0.0625f);
  EXPECT_FLOAT_EQ(window->TraceView().GetTimeMin(), -3000.0f);
  // In samples: the same axis.
  window->SetTimeUnit(ScopeWindow::kSamples);
  // Changing the unit converts the shown number without touching the axis: the -0.0625 s from the
  // reset above becomes -3000 samples.
  EXPECT_FLOAT_EQ(horizontal.Minimum().GetValue(), -3000.0f);
  EXPECT_EQ(horizontal.Maximum().GetValue(), 44100.0f);
  DragToEnd(horizontal.Minimum(), -1);
  EXPECT_EQ(horizontal.Minimum().GetValue(), -44100.0f);
  Reset(horizontal.Minimum());
  EXPECT_EQ(horizontal.Minimum().GetValue(), -3000.0f);
  // A new rate rescales the fields in seconds but never moves the axis.
  window->SetTimeUnit(ScopeWindow::kSeconds);
  // The same -3000 samples last half as long at twice the rate, so the field goes from -0.0625 to
  // -0.03125 s while the trace view keeps its limits.
  SetRate(ghost, 96000);
  EXPECT_FLOAT_EQ(horizontal.Minimum().GetValue(), -3000.0f / 96000);
  EXPECT_FLOAT_EQ(window->TraceView().GetTimeMin(), -3000.0f);
}

// A field asks its window before taking a value, and the span has to exceed the gap, not just
// reach it. With the minimum at -3000, a maximum of -2999 leaves one sample and is refused, while
// -2998 leaves two and is taken. For levels, 0.999 below a maximum of 1 is still too close.
TEST_F(Scope, AnAxisNarrowerThanItsGapIsRefusedAndTheFieldKeepsItsValue) {
  auto window = Open({800, 500});
  window->SetTimeUnit(ScopeWindow::kSamples);
  AxisGroup& horizontal = window->HorizontalAxis();
  AxisGroup& vertical = window->VerticalAxis();
  struct Case {
    const char* name;
    NumericField* field;
    float value;
    bool taken;
  };
  const Case cases[] = {
      {"time maximum one sample above the minimum", &horizontal.Maximum(), -2999, false},
      {"time maximum below the minimum", &horizontal.Maximum(), -5000, false},
      {"time minimum one sample below the maximum", &horizontal.Minimum(), 2999, false},
      {"time maximum two samples above", &horizontal.Maximum(), -2998, true},
      {"level minimum at the maximum less 0.001", &vertical.Minimum(), 0.999f, false},
      {"level maximum at the minimum", &vertical.Maximum(), -1, false},
      {"level minimum well below", &vertical.Minimum(), 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one window, so the axes are put back to the same limits first; otherwise a
    // value taken in one case would shift the starting point of the next.
    window->TraceView().SetTimeMin(-3000);
    window->TraceView().SetTimeMax(3000);
    window->TraceView().SetLevelMin(-1);
    window->TraceView().SetLevelMax(1);
    // 123 is neither a limit nor a requested value, so finding it afterwards proves that the field
    // was left alone. SetValue changes the field only: the axis checks after a refusal would fail
    // if it moved the axis as well.
    c.field->SetValue(123);
    EXPECT_EQ(c.field->RequestValue(c.value, 0), c.taken);
    EXPECT_EQ(c.field->GetValue(), c.taken ? c.value : 123);
    if (!c.taken) {
      EXPECT_EQ(window->TraceView().GetTimeMin(), -3000);
      EXPECT_EQ(window->TraceView().GetTimeMax(), 3000);
      EXPECT_EQ(window->TraceView().GetLevelMin(true), -1);
      EXPECT_EQ(window->TraceView().GetLevelMax(true), 1);
    }
  }
  // A taken level limit shows its zoom and centre.
  window->TraceView().SetLevelMin(-1);
  window->TraceView().SetLevelMax(1);
  ASSERT_TRUE(vertical.Minimum().RequestValue(0.5f, 0));
  EXPECT_FLOAT_EQ(vertical.Zoom().GetValue(), 4.0f);
  EXPECT_FLOAT_EQ(vertical.Position().GetValue(), 0.75f);
}

// A window height of 501 leaves 421 rows of traces, which split into two panes of 210 with one row
// between them. One window runs through all the modes, so each case also checks that the meters
// and the trigger range of the previous mode are given up.
TEST_F(Scope, MetersStandBesideTheirPanesPerViewMode) {
  auto window = Open({800, 501});
  ScopeView& view = window->TraceView();
  const Rect trace = view.GetFrame();
  const float right = trace.x + trace.width;
  // secondX matters only where second is true. triggerReach is the largest trigger level: 2 where
  // the mode adds or subtracts two signals that each reach 1, otherwise 1.
  struct Case {
    std::int32_t mode;
    bool second;
    float secondX;
    float triggerReach;
  };
  for (const Case& c : {Case{ScopeView::kViewSplitScreen, true, right + 3, 1}, Case{ScopeView::kViewShared, true, right + 12, 1},
                        Case{ScopeView::kViewLeft, false, 0, 1}, Case{ScopeView::kViewAdd, false, 0, 2},
                        Case{ScopeView::kViewSubtract, false, 0, 2}, Case{ScopeView::kViewRight, false, 0, 1}}) {
    SCOPED_TRACE(c.mode);
    window->SetViewMode(c.mode);
    const Rect upper = view.UpperPane()->GetFrame();
    // Meters are placed in window coordinates while the panes are relative to the trace view,
    // hence the added trace.y. The first meter stands 3 pixels right of the traces and is 6 wide,
    // so in Shared mode the second one, at 12, again leaves 3 pixels between them.
    EXPECT_EQ(window->Meter(1).GetFrame(), (Rect{right + 3, trace.y + upper.y, 6, upper.height}));
    EXPECT_TRUE(window->Meter(1).IsVisible());
    EXPECT_EQ(window->Meter(2).IsVisible(), c.second);
    if (c.mode == ScopeView::kViewSplitScreen) {
      const Rect lower = view.LowerPane()->GetFrame();
      // An odd height leaves one row between the panes.
      EXPECT_EQ(lower.y, upper.height + 1);
      EXPECT_EQ(window->Meter(2).GetFrame(), (Rect{c.secondX, trace.y + lower.y, 6, lower.height}));
    } else if (c.second) {
      // With one shared pane both meters take its full height and differ only in x.
      EXPECT_EQ(window->Meter(2).GetFrame(), (Rect{c.secondX, trace.y + upper.y, 6, upper.height}));
    }
    // Dragging to both ends reads out the range of the field, and the trace view's trigger must
    // receive the same level.
    NumericField& level = window->TriggerLevelField();
    DragToEnd(level, 1);
    EXPECT_EQ(level.GetValue(), c.triggerReach);
    EXPECT_EQ(view.GetTriggerSettings().level, c.triggerReach);
    DragToEnd(level, -1);
    EXPECT_EQ(level.GetValue(), -c.triggerReach);
  }
}

// The measure fields, the rulers and the readout show one pair of positions in samples, and a
// change in one of them reaches the others. Only the time and frequency texts depend on the rate:
// 441 samples at 44100 Hz are 10 ms or 100 Hz, 48 samples at 48000 Hz are 1 ms or 1000 Hz.
TEST_F(Scope, RulersMeasureFieldsAndReadoutFollowEachOther) {
  DeviceGhost ghost(kGhost);
  auto window = Open({800, 500}, &ghost);
  // No rate reported yet: 44100 Hz.
  window->LeftMeasureField().RequestValue(0, 0);
  window->RightMeasureField().RequestValue(441, 0);
  // Searching backwards from position 0 can match only at the start, so this compares a prefix and
  // leaves the rest of the readout open.
  EXPECT_EQ(Text(window->DeltaReadout().GetLayout()->GetText()).rfind("delta= 10.00ms, 441 samples, 100.0 Hz, ", 0), 0u)
      << Text(window->DeltaReadout().GetLayout()->GetText());
  SetRate(ghost, 48000);
  window->RightMeasureField().RequestValue(48, 0);
  EXPECT_EQ(Text(window->DeltaReadout().GetLayout()->GetText()).rfind("delta= 1.00ms, 48 samples, 1000.0 Hz", 0), 0u)
      << Text(window->DeltaReadout().GetLayout()->GetText());
  ScopeView& view = window->TraceView();
  // Checked with ASSERT because the pointer is followed below. In this view mode ruler 3 stands at
  // the same place as ruler 1, so moving the right field has to move both.
  ASSERT_NE(view.Ruler(3), nullptr);
  EXPECT_EQ(view.Ruler(0)->x, 0.0f);
  EXPECT_EQ(view.Ruler(1)->x, 48.0f);
  EXPECT_EQ(view.Ruler(3)->x, 48.0f);
  // A dragged ruler reports into the fields, smaller first.
  view.Ruler(1)->MoveTo(-96, 0);
  EXPECT_EQ(window->LeftMeasureField().GetValue(), -96.0f);
  EXPECT_EQ(window->RightMeasureField().GetValue(), 0.0f);
  EXPECT_EQ(Text(window->DeltaReadout().GetLayout()->GetText()).rfind("delta= 2.00ms, 96 samples, 500.0 Hz", 0), 0u);
  // The measure fields' texts, marked outside the visible axis.
  window->SetTimeUnit(ScopeWindow::kSamples);
  EXPECT_EQ(Text(window->LeftMeasureField().CurrentText()), "-96");
  // The axis now begins at 0, so -96 lies off its left side. The arrow's text key has no
  // translation here and appears as it is in front of the number.
  view.SetTimeMin(0);
  EXPECT_EQ(Text(window->LeftMeasureField().CurrentText()), "leftArrow -96");
  // Hidden rulers take the fields and the readout with them.
  window->PanelCheckBoxes().showRuler->ChangeState(kButtonPressedOff, 0);
  EXPECT_FALSE(view.RulersShown());
  EXPECT_FALSE(window->DeltaReadout().IsVisible());
  EXPECT_FALSE(window->LeftMeasureField().IsVisible());
}

// The default axis of -3000..3000 samples is about -68..68 ms at 44100 Hz, so labels 20 ms apart
// run from -60 to 60 ms. In samples the ends are multiples of the 1000 step and get labels
// themselves.
TEST_F(Scope, TimeAndLevelLabelsFollowTheAxesAndTheUnit) {
  // A trace view 400 x 400: panes of 200 in SplitScreen.
  auto window = Open({673, 480});
  ASSERT_EQ(window->TraceView().GetSize(), (Size{400, 400}));
  std::vector<std::string> texts;
  for (const AxisLabel& label : window->TimeLabels()) texts.push_back(Text(label.text));
  EXPECT_EQ(texts, (std::vector<std::string>{"-60ms", "-40ms", "-20ms", "0.00s", "20ms", "40ms", "60ms"}));
  // Centred under its grid position, just below the traces.
  const AxisLabel& zero = window->TimeLabels()[3];
  EXPECT_EQ(zero.value, 0.0f);
  // The text box is 50 wide, so subtracting 25 centres it on the tick; 80 is the left edge of the
  // traces and 440 their bottom, 40 + 400.
  EXPECT_EQ(window->TimeLabelViews()[3]->GetPosition(), (Point{80 + zero.position - 25, 440}));
  window->SetTimeUnit(ScopeWindow::kSamples);
  texts.clear();
  for (const AxisLabel& label : window->TimeLabels()) texts.push_back(Text(label.text));
  EXPECT_EQ(texts, (std::vector<std::string>{"-3000", "-2000", "-1000", "0", "1000", "2000", "3000"}));
  EXPECT_EQ(window->LevelLabels(true).size(), 5u);
  EXPECT_EQ(window->LevelLabels(false).size(), 5u);
  // Kept as a reference so that the second check below sees the same views after the mode change.
  // Entries can be null, which is why both predicates test the pointer first.
  const auto& lowerViews = window->LevelLabelViews(false);
  EXPECT_TRUE(std::any_of(lowerViews.begin(), lowerViews.end(), [](const auto& v) { return v && v->IsVisible(); }));
  window->SetViewMode(ScopeView::kViewLeft);
  // Left mode has no lower pane. Its labels are removed, and label views that were already made
  // must be hidden or their old texts would stay on screen.
  EXPECT_TRUE(window->LevelLabels(false).empty());
  EXPECT_TRUE(std::none_of(lowerViews.begin(), lowerViews.end(), [](const auto& v) { return v && v->IsVisible(); }));
  // Level labels whose box leaves the pane are hidden: the ends of 400 pixels.
  for (const auto& view : window->LevelLabelViews(true)) {
    if (!view || !view->IsVisible()) continue;
    EXPECT_GE(view->GetFrame().y, 40.0f);
    EXPECT_LE(view->GetFrame().y + view->GetFrame().height, 440.0f);
  }
}

// Space and the lamp both arm a single sweep, but only the lamp also forces a trigger, and only
// for as long as the button is down.
TEST_F(Scope, TheLampForcesTriggersWhileHeldAndASpaceReArmsASingleSweep) {
  auto window = Open({800, 500});
  ScopeView& view = window->TraceView();
  window->SetTriggerMethod(ScopeTriggerSettings::kMethodSingleSweep);
  // Disarmed by hand first, so that the armed state after the key can only come from the key. The
  // same is done again before the key that must be ignored.
  view.SetSingleSweepArmed(false);
  EXPECT_TRUE(window->HandleKey(u" ", 0, 0));
  EXPECT_TRUE(view.SingleSweepArmed());
  EXPECT_FALSE(view.ForceTrigger());
  view.SetSingleSweepArmed(false);
  EXPECT_FALSE(window->HandleKey(u"a", 0, 0));
  EXPECT_FALSE(view.SingleSweepArmed());
  // The lamp's position is relative to the control panel and the mouse works in window
  // coordinates, so both offsets are added.
  const Point lamp = window->TriggerLamp().GetPosition();
  const Point panel = window->ControlPanel().GetPosition();
  // One pixel left of the lamp does nothing; its far corner does.
  window->MouseDown({panel.x + lamp.x - 1, panel.y + lamp.y}, 0, false);
  EXPECT_FALSE(view.ForceTrigger());
  window->MouseDown({panel.x + lamp.x + 9, panel.y + lamp.y + 9}, 0, false);
  EXPECT_TRUE(view.ForceTrigger());
  // The sweep was still disarmed after the "a" key, so it is the press on the lamp that armed it.
  EXPECT_TRUE(view.SingleSweepArmed());
  window->MouseUp(0);
  EXPECT_FALSE(view.ForceTrigger());
}

// Each control is worked as a user would work it, and the result is read from the trace view or
// its trigger settings, not from the control.
TEST_F(Scope, PanelControlsReachTheTraceView) {
  auto window = Open({800, 500});
  ScopeView& view = window->TraceView();
  ScopeTriggerSettings& trigger = view.GetTriggerSettings();
  const auto boxes = window->PanelCheckBoxes();
  boxes.onRight->ChangeState(kButtonPressedOn, 0);
  boxes.onLeft->ChangeState(kButtonPressedOff, 0);
  boxes.onNegative->ChangeState(kButtonPressedOn, 0);
  boxes.magnitude->ChangeState(kButtonPressedOn, 0);
  EXPECT_TRUE(trigger.onRight);
  EXPECT_FALSE(trigger.onLeft);
  EXPECT_TRUE(trigger.onNegativeSlope);
  EXPECT_EQ(trigger.compareMode, ScopeTriggerSettings::kCompareMagnitude);
  // An unknown method turns triggering off and leaves the menu's text empty, instead of keeping
  // the previous method.
  window->SetTriggerMethod(7);
  EXPECT_EQ(trigger.method, ScopeTriggerSettings::kMethodNone);
  EXPECT_EQ(Text(window->TriggerMenu().Current()->GetLayout()->GetText()), "");
  window->SetTriggerMethod(ScopeTriggerSettings::kMethodNormal);
  EXPECT_EQ(trigger.method, ScopeTriggerSettings::kMethodNormal);
  EXPECT_EQ(Text(window->TriggerMenu().Current()->GetLayout()->GetText()), "Normal");
  // An unknown stabilize method falls back to 0, here from the default of 2; the valid 1 that
  // follows shows the setter still works.
  window->SetStabilizeMethod(5);
  EXPECT_EQ(view.GetStabilisation(), 0);
  window->SetStabilizeMethod(1);
  EXPECT_EQ(view.GetStabilisation(), 1);
  window->Pause()->ChangeState(kButtonPressedOn, 0);
  EXPECT_TRUE(view.Paused());
  window->HoldoffField().RequestValue(2, 0);
  EXPECT_EQ(view.GetTriggerHoldoff(), 2.0);
  window->AxesField().RequestValue(0.5f, 0);
  EXPECT_EQ(view.GetAxesBrightness(), 0.5f);
  // The time-units submenu.
  window->MenuItemSelected(&window->TimeUnitMenu(), 2, ScopeWindow::kSamples);
  EXPECT_EQ(window->TimeUnitShown(), ScopeWindow::kSamples);
}

// Changes settings in one window, closes it, drops the preferences in memory and opens a second
// window on the same ghost, which has to find the values in the file.
TEST_F(Scope, LeavingTheToolAndComingBackRestoresItsSettings) {
  // Declared outside the block so that both windows belong to the same device, whose uid names the
  // group that holds the settings.
  DeviceGhost ghost(kGhost);
  {
    auto window = Open({800, 500}, &ghost);
    window->SetViewMode(ScopeView::kViewShared);
    window->SetTriggerMethod(ScopeTriggerSettings::kMethodNormal);
    window->SetStabilizeMethod(0);
    window->SetTimeUnit(ScopeWindow::kSamples);
    window->SetHorizontalMode(AnalysisWindow::kMinMax);
    window->SetVerticalMode(AnalysisWindow::kMinMax);
    // Requests are checked against the opposite limit at that moment, so each step has to leave a
    // valid span: -96..3000 first, then -96..96.
    ASSERT_TRUE(window->HorizontalAxis().Minimum().RequestValue(-96, 0));
    ASSERT_TRUE(window->HorizontalAxis().Maximum().RequestValue(96, 0));
    ASSERT_TRUE(window->VerticalAxis().Maximum().RequestValue(0.5f, 0));
    ASSERT_TRUE(window->VerticalAxis().Minimum().RequestValue(-0.5f, 0));
    ASSERT_TRUE(window->TriggerLevelField().RequestValue(0.25f, 0));
    ASSERT_TRUE(window->LeftMeasureField().RequestValue(0, 0));
    ASSERT_TRUE(window->RightMeasureField().RequestValue(48, 0));
    window->PanelCheckBoxes().onRight->ChangeState(kButtonPressedOn, 0);
  }
  Grandel::Preference::ResetForTesting();  // read from the file again
  auto window = Open({800, 500}, &ghost);
  ScopeView& view = window->TraceView();
  EXPECT_EQ(window->ViewMode(), ScopeView::kViewShared);
  EXPECT_EQ(view.GetViewMode(), ScopeView::kViewShared);
  // The stored mode has to reach the menu's check mark as well as the traces.
  EXPECT_TRUE(Checked(*window->ViewMenu().Menu(), 3));
  EXPECT_EQ(view.GetTriggerSettings().method, ScopeTriggerSettings::kMethodNormal);
  EXPECT_EQ(view.GetStabilisation(), 0);
  EXPECT_EQ(window->TimeUnitShown(), ScopeWindow::kSamples);
  EXPECT_EQ(window->HorizontalMode(), AnalysisWindow::kMinMax);
  EXPECT_TRUE(window->HorizontalAxis().Minimum().IsVisible());
  EXPECT_EQ(window->HorizontalAxis().Minimum().GetValue(), -96.0f);
  EXPECT_EQ(view.GetTimeMin(), -96.0f);
  EXPECT_EQ(view.GetTimeMax(), 96.0f);
  EXPECT_EQ(view.GetLevelMin(true), -0.5f);
  EXPECT_EQ(view.GetLevelMax(true), 0.5f);
  EXPECT_EQ(view.GetTriggerSettings().level, 0.25f);
  EXPECT_TRUE(view.GetTriggerSettings().onRight);
  // Restoring sets the check box too; if only the trigger setting were restored, the box would
  // contradict it.
  EXPECT_EQ(window->PanelCheckBoxes().onRight->GetState(), kButtonOn);
  EXPECT_EQ(window->LeftMeasureField().GetValue(), 0.0f);
  EXPECT_EQ(window->RightMeasureField().GetValue(), 48.0f);
  EXPECT_EQ(view.Ruler(1)->x, 48.0f);
  std::ifstream file(PreferencesFile());
  // Reads the raw file to fix how the width is stored: as a whole number in a SINT element,
  // although the window was opened with a float size.
  const std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(text.find("<SINT name=\"ScopeWindowWidth\" value=\"800\"/>"), std::string::npos) << text;
}

// Two layers share the work. Reading the settings refuses limits and floats that cannot be used
// and names their keys; modes are kept as stored, and the window maps the unknown ones to
// something it can draw. The test covers both and then lays the window out once more.
TEST_F(Scope, AHostileGroupBuildsAWorkingWindowWithItsDefaults) {
  const auto real = [](const char* key, const char* value) {
    return std::string("<DBLE name=\"") + key + "\" value=\"" + value + "\"/>";
  };
  const auto whole = [](const char* key, const char* value) {
    return std::string("<SINT name=\"") + key + "\" value=\"" + value + "\"/>";
  };
  // The maximum of -1e9 is stored alone and lies below the default minimum of -3000, and the level
  // limits are equal, so both axes fall back to their defaults.
  Store(real("ScopeXMax", "-1e9") + real("ScopeYMin", "0.5") + real("ScopeYMax", "0.5") +
        real("ScopeAxesBrightness", "nan") + real("ScopeTriggerValue", "inf") + real("ScopeTriggerHoldoff", "1e300") +
        real("ScopeMeasureLow", "-inf") + whole("ScopeViewMode", "9") + whole("ScopeTimeUnit", "7") +
        whole("ScopeHorizontalMode", "-3") + whole("ScopeTriggerMethod", "12"));
  DeviceGhost ghost(kGhost);
  // The settings are read while the window opens, so the capture has to enclose Open.
  testing::internal::CaptureStderr();
  auto window = Open({800, 500}, &ghost);
  const std::string errors = testing::internal::GetCapturedStderr();
  for (const char* key : {"ScopeXMax", "ScopeYMin", "ScopeAxesBrightness", "ScopeTriggerValue", "ScopeTriggerHoldoff",
                          "ScopeMeasureLow"}) {
    EXPECT_NE(errors.find(std::string("\"") + key + "\""), std::string::npos) << key << "\n" << errors;
  }
  ScopeView& view = window->TraceView();
  EXPECT_EQ(view.GetTimeMin(), -3000.0f);
  EXPECT_EQ(view.GetTimeMax(), 3000.0f);
  EXPECT_EQ(view.GetLevelMin(true), -1.0f);
  EXPECT_EQ(view.GetLevelMax(true), 1.0f);
  EXPECT_EQ(view.GetAxesBrightness(), 1.0f);
  EXPECT_EQ(view.GetTriggerHoldoff(), 0.0);
  EXPECT_EQ(window->LeftMeasureField().GetValue(), -1000.0f);
  // View mode 9: the traces show Left, nothing is checked or named, the meters stay where they were.
  EXPECT_EQ(view.GetViewMode(), ScopeView::kViewLeft);
  EXPECT_EQ(Text(window->ViewMenu().Current()->GetLayout()->GetText()), "");
  for (int item = 0; item < 6; ++item) EXPECT_FALSE(Checked(*window->ViewMenu().Menu(), item)) << item;
  // A meter gets its frame from the view mode; with an unknown mode it was not placed, and its
  // size is still zero.
  EXPECT_EQ(window->Meter(1).GetSize(), (Size{0, 0}));
  EXPECT_EQ(view.GetTriggerSettings().method, ScopeTriggerSettings::kMethodNone);
  // The window still answers and lays itself out.
  window->Layout(900, 550);
  EXPECT_EQ(window->GetSize(), (Size{900, 550}));
  EXPECT_FALSE(window->TimeLabels().empty());
}

}  // namespace
