/*
 * Opens the XY scope window on a test root with a recording manager and controller, works it
 * through its fields, modes, keys and mouse, and reads the outcome from the view, labels, meters
 * and recorded calls. Limits pass from a field through the window, which can refuse them, to the
 * view, and from there to labels and grid. The settings tests send values through the stored
 * preferences: they write them, drop what is in memory and open a window on the same ghost device.
 * Preferences are shared by the process, so the fixture resets them around each test.
 */
#include "analyzer/windows/ScopeWindowXY.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/Source/tests/ModelTesting.h"
#include "analyzer/framework/Preference.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/tests/WindowTesting.h"
#include "platform/root/SystemRoot.h"
#include "testing/FloatSpecials.h"

namespace {

using windows_testing::kGhost;
using windows_testing::RecordingController;
using windows_testing::RecordingWindowManager;

namespace keys = PreferenceKeyTable;

using tessaro_testing::kInfinity;
using tessaro_testing::kNaN;

// The labels' numbers without texts or positions. The tests compare them exactly, which works
// because quarters have exact float forms.
std::vector<float> Values(const std::vector<AxisLabel>& labels) {
  std::vector<float> values;
  for (const AxisLabel& label : labels) values.push_back(label.value);
  return values;
}

// A character outside ASCII becomes a question mark, so an unexpected sign in a label shows up as
// a failed comparison.
std::vector<std::string> Texts(const std::vector<AxisLabel>& labels) {
  std::vector<std::string> texts;
  for (const AxisLabel& label : labels) texts.push_back(label.text.ToASCII('?'));
  return texts;
}

// The root, manager and controller live here and have to outlast the windows, because a closing
// window still calls the controller. The tests hold each window in a local pointer, which is gone
// before these members are.
class XYWindow : public ::testing::Test {
 protected:
  XYWindow() { Grandel::Preference::ResetForTesting(); }
  ~XYWindow() override { Grandel::Preference::ResetForTesting(); }

  std::unique_ptr<ScopeWindowXY> Open(Size size, Device* device = nullptr) {
    auto window = std::make_unique<ScopeWindowXY>(
        AnalysisWindowArgs{&window_.root(), device, &manager_, &controller_, size.width, size.height});
    window->AttachToDevice();
    return window;
  }
  // The settings a hand-edited file would hold for the ghost device.
  void Store(const std::function<void(Grandel::Preference&)>& write) {
    {
      Grandel::Preference stored(kGhost.uid);
      write(stored);
    }
    Grandel::Preference::ResetForTesting();
  }

  // Keys without a translation are their own text.
  model_testing::Texts texts_{};
  Grandel::testing::TestWindow window_{1300, 900};
  RecordingWindowManager manager_;
  RecordingController controller_;
};

// The smallest size of 500x307 leaves a square plot, since 500 - 273 and 307 - 80 are both 227.
// Nothing holds back 1200x700.
TEST_F(XYWindow, LaysOutWithinItsLimitsAndShiftOnTheGrowBoxKeepsThePlotSquare) {
  struct Case {
    const char* name;
    Size requested;
    Size laidOut;
  };
  const Case cases[] = {
      {"too small", {300, 200}, {500, 307}},
      {"large", {1200, 700}, {1200, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = Open(c.requested);
    EXPECT_EQ(window->GetSize(), c.laidOut);
    EXPECT_EQ(manager_.sizes.back(), c.laidOut);
    EXPECT_EQ(window->View().GetFrame(), (Rect{80, 40, c.laidOut.width - 273, c.laidOut.height - 80}));
    EXPECT_EQ(window->ControlPanel().GetPosition(), (Point{c.laidOut.width - 134, 10}));
  }

  auto window = Open({600, 450});
  window->MouseDown({598, 448}, 0, false);
  // With Shift the height follows from the width and the pointer's own y is ignored: 300 to the
  // right gives a width of 900, a plot width of 627 and so a height of 627 + 80 = 707, although
  // the pointer moved up.
  window->MouseDragged({898, 398}, AnalysisWindow::kShiftKey);
  EXPECT_EQ(window->GetSize(), (Size{900, 707}));
  EXPECT_EQ(window->View().Pane()->GetSize(), (Size{627, 627}));
  window->MouseUp(0);

  // The meters follow the pane: the left one above it, the right one and the correlation beside it.
  const Rect view = window->View().GetFrame();
  // Each meter is 6 thick and keeps 3 pixels of distance: the left one starts 9 above the plot,
  // the right one 3 beside it, and the correlation at 3 + 6 + 3 = 12.
  EXPECT_EQ(window->LeftMeter().GetFrame(), (Rect{view.x, view.y - 9, 627, 6}));
  EXPECT_EQ(window->RightMeter().GetFrame(), (Rect{view.x + 627 + 3, view.y, 6, 627}));
  EXPECT_EQ(window->Correlation().GetFrame(), (Rect{view.x + 627 + 12, view.y, 6, 627}));
}

// The null sent on closing keeps the controller from holding a pointer to a destroyed view.
TEST_F(XYWindow, ControllerGetsTheViewAtTheStartAndNullAtTheEnd) {
  auto window = Open({700, 500});
  ASSERT_EQ(controller_.xyViews.size(), 1u);
  EXPECT_EQ(controller_.xyViews[0], &window->View());
  EXPECT_EQ(controller_.runs, std::vector<bool>{true});
  window.reset();
  ASSERT_EQ(controller_.xyViews.size(), 2u);
  EXPECT_EQ(controller_.xyViews[1], nullptr);
  EXPECT_EQ(controller_.runs, std::vector<bool>{true}) << "the controller keeps running";
}

// The default axis runs from -1.1 to 1.1, but labels stay within -1..1; a step of 0.25 gives nine
// of them. The same values become the pane's ticks, so grid lines and labels cannot disagree.
TEST_F(XYWindow, AxisLabelsFitThePixelsWithinFullScaleAndBecomeTheGrid) {
  // A view 400 pixels wide: ten labels at most, quarters with two decimals.
  auto window = Open({673, 480});
  ASSERT_EQ(window->View().GetFrame().width, 400);
  const std::vector<float> quarters{-1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, 1};
  EXPECT_EQ(Values(window->HorizontalLabels()), quarters);
  EXPECT_EQ(Texts(window->HorizontalLabels()),
            (std::vector<std::string>{"-1.00", "-0.75", "-0.50", "-0.25", "0.00", "0.25", "0.50", "0.75", "1.00"}));
  EXPECT_EQ(window->View().Pane()->xTicks, quarters);
  // Each text centred under its value, on the view's bottom edge.
  const Rect view = window->View().GetFrame();
  const AxisLabel& zero = window->HorizontalLabels()[4];
  // Zero lies in the middle of -1.1..1.1, so at pixel 200 of 400.
  EXPECT_FLOAT_EQ(zero.position, 200);
  EXPECT_EQ(window->HorizontalLabelViews()[4]->GetFrame(), (Rect{view.x + 200 - 25, view.y + view.height, 50, 14}));
  // 400 pixels high: the same quarters, measured down from the top.
  EXPECT_EQ(Values(window->VerticalLabels()), quarters);
  // The first label is -1, which is 0.1 of the 2.2 span above the bottom; counted from the top
  // that is about pixel 381.8.
  EXPECT_FLOAT_EQ(window->VerticalLabels().front().position, 400 * (1 - 0.1f / 2.2f));
  EXPECT_EQ(window->View().Pane()->yTicks, quarters);

  // Zoomed out to -2..2: still only -1..1.
  ASSERT_TRUE(window->HorizontalAxis().Zoom().RequestValue(0.5f, 0));
  EXPECT_EQ(window->View().GetXMin(), -2);
  EXPECT_EQ(Values(window->HorizontalLabels()).front(), -1);
  EXPECT_EQ(Values(window->HorizontalLabels()).back(), 1);

  // An axis wholly outside full scale (1.5..2.0 through the -2..2 fields) has no labels and no grid.
  window->SetHorizontalMode(AnalysisWindow::kMinMax);
  // Starting from -2..2 the maximum is confirmed first, then the minimum moves up to 1.5, which
  // leaves a valid span of 0.5 above full scale.
  ASSERT_TRUE(window->HorizontalAxis().Maximum().RequestValue(2.0f, 0));
  ASSERT_TRUE(window->HorizontalAxis().Minimum().RequestValue(1.5f, 0));
  EXPECT_TRUE(window->HorizontalLabels().empty());
  EXPECT_TRUE(window->View().Pane()->xTicks.empty());
  // The label views made earlier must be hidden, or the old texts would remain beside an empty
  // grid.
  for (const auto& label : window->HorizontalLabelViews()) EXPECT_FALSE(label->IsVisible());
}

TEST_F(XYWindow, FieldChangesMoveTheAxesAndRefuseSpansBelowTheGap) {
  auto window = Open({673, 480});
  auto& f = window->PanelFields();
  ScopeViewXY& view = window->View();

  // A minimum closer to the maximum than the gap is refused and changes nothing.
  EXPECT_FALSE(window->HorizontalAxis().Minimum().RequestValue(view.GetXMax() - 0.0005f, 0));
  EXPECT_FALSE(window->HorizontalAxis().Maximum().RequestValue(view.GetXMin() + 0.0005f, 0));
  EXPECT_FALSE(window->VerticalAxis().Minimum().RequestValue(view.GetYMax(), 0));
  EXPECT_FALSE(window->VerticalAxis().Maximum().RequestValue(kNaN, 0));
  EXPECT_FLOAT_EQ(view.GetXMin(), -1.1f);
  EXPECT_FLOAT_EQ(view.GetXMax(), 1.1f);

  // A taken minimum updates zoom and position.
  ASSERT_TRUE(window->HorizontalAxis().Minimum().RequestValue(-0.9f, 0));
  EXPECT_FLOAT_EQ(window->HorizontalAxis().Zoom().GetValue(), 1.0f);
  EXPECT_FLOAT_EQ(window->HorizontalAxis().Position().GetValue(), 0.1f);

  // Shift couples the zooms around each axis's own centre; positions stay.
  ASSERT_TRUE(window->VerticalAxis().Position().RequestValue(0.5f, 0));
  ASSERT_TRUE(window->HorizontalAxis().Zoom().RequestValue(4.0f, AnalysisWindow::kShiftKey));
  EXPECT_FLOAT_EQ(view.GetXMin(), 0.1f - 0.25f);
  EXPECT_FLOAT_EQ(view.GetXMax(), 0.1f + 0.25f);
  EXPECT_FLOAT_EQ(view.GetYMin(), 0.25f);
  EXPECT_FLOAT_EQ(view.GetYMax(), 0.75f);
  EXPECT_FLOAT_EQ(window->VerticalAxis().Zoom().GetValue(), 4.0f);
  EXPECT_FLOAT_EQ(window->HorizontalAxis().Minimum().GetValue(), view.GetXMin());
  EXPECT_FLOAT_EQ(window->VerticalAxis().Maximum().GetValue(), 0.75f);
  EXPECT_FLOAT_EQ(window->VerticalAxis().Position().GetValue(), 0.5f);
  // The coupling works from either axis: zoom 2 on the vertical one gives the horizontal axis a
  // span of 1.
  ASSERT_TRUE(window->VerticalAxis().Zoom().RequestValue(2.0f, AnalysisWindow::kShiftKey));
  EXPECT_FLOAT_EQ(view.GetXMax() - view.GetXMin(), 1.0f);
  EXPECT_FLOAT_EQ(window->HorizontalAxis().Zoom().GetValue(), 2.0f);

  // Persistence: the length truncated; the style follows.
  ASSERT_TRUE(f.length.RequestValue(1234.9f, 0));
  EXPECT_EQ(view.GetPersistenceLength(), 1234u);
  ASSERT_TRUE(f.decay.RequestValue(0.5f, 0));
  ASSERT_TRUE(f.warp.RequestValue(-0.25f, 0));
  EXPECT_EQ(view.GetPersistenceDecay(), 0.5f);
  EXPECT_EQ(view.GetPersistenceWarp(), -0.25f);
  // The length in the view is unsigned, so a negative value has to be stopped at the field.
  EXPECT_FALSE(f.length.RequestValue(-1, 0));
  ASSERT_TRUE(f.axes.RequestValue(0.4f, 0));
  EXPECT_EQ(view.GetAxesBrightness(), 0.4f);
}

// The window keeps the mode number it was given, while the view receives one it can draw. An
// unknown view mode draws lines and has no text; an unknown color mode becomes grayscale. The axis
// modes are set per axis and swap the zoom and limit fields.
TEST_F(XYWindow, ModesSwitchTextsRowsAndMeters) {
  auto window = Open({700, 500});
  EXPECT_EQ(window->ViewMode(), 1);
  EXPECT_EQ(window->ColorMode(), 1);
  EXPECT_EQ(window->CurrentViewModeText()->GetLayout()->GetText().ToASCII('?'), "Scatter");
  EXPECT_EQ(window->CurrentColorModeText()->GetLayout()->GetText().ToASCII('?'), "Color");
  EXPECT_TRUE(window->HorizontalAxis().Zoom().IsVisible());
  window->SetVerticalMode(AnalysisWindow::kMinMax);
  EXPECT_TRUE(window->VerticalAxis().Maximum().IsVisible());
  EXPECT_FALSE(window->VerticalAxis().Zoom().IsVisible());
  window->SetViewMode(0);
  EXPECT_EQ(window->View().GetViewMode(), ScopeViewXY::kViewLine);
  window->SetViewMode(7);
  EXPECT_EQ(window->View().GetViewMode(), ScopeViewXY::kViewLine) << "an unknown mode draws lines";
  EXPECT_TRUE(window->CurrentViewModeText()->GetLayout()->GetText().empty());
  window->SetColorMode(5);
  EXPECT_EQ(window->View().GetColorMode(), ScopeViewXY::kColorGrayscale);
}

// The result says whether the key was used: true for the space, false for "a".
TEST_F(XYWindow, ASpaceRearmsTheSingleSweepAndOtherKeysPass) {
  auto window = Open({700, 500});
  EXPECT_TRUE(window->HandleKey(u" ", 0, 0));
  EXPECT_TRUE(window->View().Capture().singleSweepArmed);
  EXPECT_FALSE(window->HandleKey(u"a", 0, 0));
}

// The inner block closes the first window before the preferences in memory are dropped, so the
// second one can get these values only from the file. The ghost spans both, since the settings
// belong to its uid.
TEST_F(XYWindow, SettingsSurviveTheWindowPerDevice) {
  DeviceGhost ghost(kGhost);
  {
    auto window = Open({700, 500}, &ghost);
    auto& f = window->PanelFields();
    window->SetHorizontalMode(AnalysisWindow::kMinMax);
    ASSERT_TRUE(window->HorizontalAxis().Minimum().RequestValue(-0.5f, 0));
    ASSERT_TRUE(window->VerticalAxis().Position().RequestValue(0.25f, 0));
    ASSERT_TRUE(f.length.RequestValue(5000, 0));
    ASSERT_TRUE(f.decay.RequestValue(0.3f, 0));
    ASSERT_TRUE(f.axes.RequestValue(0.6f, 0));
    window->SetViewMode(0);
    window->SetColorMode(0);
  }
  Grandel::Preference::ResetForTesting();
  auto window = Open({700, 500}, &ghost);
  ScopeViewXY& view = window->View();
  EXPECT_FLOAT_EQ(view.GetXMin(), -0.5f);
  EXPECT_FLOAT_EQ(view.GetYOffset(), 0.25f);
  EXPECT_EQ(view.GetPersistenceLength(), 5000u);
  EXPECT_FLOAT_EQ(view.GetPersistenceDecay(), 0.3f);
  EXPECT_FLOAT_EQ(view.GetAxesBrightness(), 0.6f);
  EXPECT_EQ(window->HorizontalMode(), AnalysisWindow::kMinMax);
  EXPECT_TRUE(window->HorizontalAxis().Minimum().IsVisible());
  EXPECT_EQ(window->ViewMode(), 0);
  EXPECT_EQ(window->ColorMode(), 0);
  // The fields must be filled as well as the view, or the panel would show defaults beside
  // restored axes.
  EXPECT_FLOAT_EQ(window->HorizontalAxis().Minimum().GetValue(), -0.5f);
  EXPECT_FLOAT_EQ(window->PanelFields().length.GetValue(), 5000);
}

// Each case stores values that the fields would not let through, or that lie outside the usual
// range, opens a window on them and checks both its state and the message on standard error.
TEST_F(XYWindow, AHostileSettingsFileIsCheckedKeyByKey) {
  struct Case {
    const char* name;
    std::function<void(Grandel::Preference&)> write;
    // What the window shows afterwards.
    std::function<void(ScopeWindowXY&)> check;
    // Named on standard error; empty when nothing is refused.
    std::string refused;
  };
  const Case cases[] = {
      {"an inverted pair keeps the defaults",
       [](Grandel::Preference& p) {
         // Each value would be valid by itself; only the pair is inverted, so both keys are named
         // in one message.
         p.SetFloat(keys::kXYXMin, 0.5f);
         p.SetFloat(keys::kXYXMax, -0.5f);
       },
       [](ScopeWindowXY& w) {
         EXPECT_FLOAT_EQ(w.View().GetXMin(), -1.1f);
         EXPECT_FLOAT_EQ(w.View().GetXMax(), 1.1f);
       },
       "\"XYXMin\" and \"XYXMax\" not applied"},
      {"an equal pair keeps the defaults",
       [](Grandel::Preference& p) {
         p.SetFloat(keys::kXYYMin, 0.25f);
         p.SetFloat(keys::kXYYMax, 0.25f);
       },
       [](ScopeWindowXY& w) { EXPECT_FLOAT_EQ(w.View().GetYMax(), 1.1f); }, "\"XYYMin\" and \"XYYMax\" not applied"},
      {"NaN and infinity are not applied",
       [](Grandel::Preference& p) {
         // One NaN end is enough to leave the axis at its defaults. The message checked for this
         // case is the one for the decay.
         p.SetFloat(keys::kXYXMax, kNaN);
         p.SetFloat(keys::kXYPersistenceDecay, kInfinity);
         p.SetFloat(keys::kXYAxesBrightness, -kInfinity);
       },
       [](ScopeWindowXY& w) {
         EXPECT_FLOAT_EQ(w.View().GetXMax(), 1.1f);
         EXPECT_EQ(w.View().GetPersistenceDecay(), 0.0f);
         EXPECT_EQ(w.View().GetAxesBrightness(), 1.0f);
       },
       "\"XYPersistenceDecay\" not applied"},
      {"1.5..2.0 is a pair outside full scale: applied, without labels or grid",
       [](Grandel::Preference& p) {
         // Full scale limits only labels and grid. A valid span above it is applied without a
         // message.
         p.SetFloat(keys::kXYXMin, 1.5f);
         p.SetFloat(keys::kXYXMax, 2.0f);
         p.SetFloat(keys::kXYYMin, 1.5f);
         p.SetFloat(keys::kXYYMax, 2.0f);
       },
       [](ScopeWindowXY& w) {
         EXPECT_FLOAT_EQ(w.View().GetXMin(), 1.5f);
         EXPECT_FLOAT_EQ(w.View().GetYMax(), 2.0f);
         EXPECT_TRUE(w.HorizontalLabels().empty());
         EXPECT_TRUE(w.VerticalLabels().empty());
         EXPECT_TRUE(w.View().Pane()->xTicks.empty());
         EXPECT_TRUE(w.View().Pane()->yTicks.empty());
       },
       ""},
      {"a negative length is not applied", [](Grandel::Preference& p) { p.SetInt(keys::kXYPersistenceLength, -1); },
       [](ScopeWindowXY& w) { EXPECT_EQ(w.View().GetPersistenceLength(), 30000u); },
       "\"XYPersistenceLength\" not applied"},
      {"a length beyond the points is applied as it is",
       [](Grandel::Preference& p) { p.SetInt(keys::kXYPersistenceLength, 100000); },
       [](ScopeWindowXY& w) { EXPECT_EQ(w.View().GetPersistenceLength(), 100000u); }, ""},
      {"view mode 9: no text, lines, the meters left unplaced and white",
       [](Grandel::Preference& p) {
         // Unknown modes are kept as numbers without a message. The window then shows no text,
         // draws lines, leaves the left meter at its origin and keeps the zoom field that was
         // visible from the start.
         p.SetInt(keys::kXYViewMode, 9);
         p.SetInt(keys::kXYColorMode, -3);
         p.SetInt(keys::kXYHorizontalMode, 9);
       },
       [](ScopeWindowXY& w) {
         EXPECT_EQ(w.ViewMode(), 9);
         EXPECT_TRUE(w.CurrentViewModeText()->GetLayout()->GetText().empty());
         EXPECT_TRUE(w.CurrentColorModeText()->GetLayout()->GetText().empty());
         EXPECT_EQ(w.View().GetViewMode(), ScopeViewXY::kViewLine);
         EXPECT_EQ(w.LeftMeter().GetPosition(), (Point{0, 0}));
         EXPECT_TRUE(w.HorizontalAxis().Zoom().IsVisible()) << "an unknown axis mode switches no field";
       },
       ""},
      {"a value beyond float range is infinite",
       [](Grandel::Preference& p) { p.SetFloat(keys::kXYPersistenceWarp, 1e30f * 1e30f); },
       [](ScopeWindowXY& w) { EXPECT_EQ(w.View().GetPersistenceWarp(), 0.0f); }, "\"XYPersistenceWarp\" not applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's window leaves its settings behind. Memory is cleared and the file
    // removed before Store, so that the new group holds only what this case writes.
    Grandel::Preference::ResetForTesting();
    std::filesystem::remove(platform::SystemRoot() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml");
    Store(c.write);
    DeviceGhost ghost(kGhost);
    ::testing::internal::CaptureStderr();
    // The stored values are read while the window opens, so the capture ends directly after it and
    // cannot pick up output from the checks.
    auto window = Open({673, 480}, &ghost);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    c.check(*window);
    if (c.refused.empty()) {
      // Looks for the refusal wording only, so other output on standard error does not fail a case
      // that expects nothing to be refused.
      EXPECT_EQ(errors.find("not applied"), std::string::npos) << errors;
    } else {
      EXPECT_NE(errors.find(c.refused), std::string::npos) << errors;
    }
    window.reset();
  }
}

}  // namespace
