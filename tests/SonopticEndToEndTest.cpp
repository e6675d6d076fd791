// The analysis program on the rig: the Setup window captures the chosen
// inputs, keeps the choices for the next start, and warns once without an
// interface; the oscilloscope holds a triggered sine and outlives the
// interface and hostile settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "tests/ScopeTraceImage.h"
#include "tests/SonopticRig.h"

namespace {

using namespace std::chrono_literals;
using namespace sonoptic_testing;

TEST_F(SonopticOnTheRig, CapturesTheChosenInputsAndKeepsTheChoicesForTheNextStart) {
  ASSERT_TRUE(driver_.Connected());
  auto program = Start("first.out");
  ASSERT_TRUE(program->Started());
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(root_.Path() / "first.out");
  frame_ = driver_.FrameOf(window);
  EXPECT_EQ(frame_.right - frame_.left >= 766, true);

  // Inputs 0 and 1 by default: 1 kHz at -6 dB and 440 Hz at -12 dB.
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 1000, 1) && Near(line.frequency[1], 440, 1) && Near(line.level[0], -6.02, 1) &&
           Near(line.level[1], -12.04, 1);
  })) << ReadAll(probe_);
  Shoot(frame_, "setup");

  // A second start while this one runs ends at once.
  auto second = Start("second.out");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_FALSE(program->HasEnded());

  const RECT devices = OpenMenu(100, 57);
  Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, devices.right), std::max(frame_.bottom, devices.bottom)},
        "device-menu");
  driver_.Chord({}, VK_ESCAPE);

  // Input 3 on the left: its 2 kHz reaches the probe.
  const RECT inputs = OpenMenu(400, 57);
  Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, inputs.right), std::max(frame_.bottom, inputs.bottom)},
        "left-input-menu");
  driver_.Click(Row(inputs, 2));
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 2000, 1); })) << ReadAll(probe_);
  Shoot(frame_, "setup-input-3");

  driver_.Chord({VK_CONTROL}, 'W');
  std::optional<int> exitCode;
  EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program->ExitCodeIfEnded()).has_value(); }, 20s));
  EXPECT_EQ(exitCode, 0) << ReadAll(root_.Path() / "first.out");
  const std::string preferences =
      ReadAll(root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml");
  for (const char* key : {"Device", "LChan", "RChan", "ActiveAnalysisView", "SetupWindowTop", "SetupWindowLeft"}) {
    EXPECT_NE(preferences.find(std::string("\"") + key + "\""), std::string::npos) << key << "\n" << preferences;
  }

  // The next start captures input 3 on the left again.
  std::filesystem::remove(probe_);
  auto again = Start("again.out");
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 2000, 1); }))
      << ReadAll(probe_) << ReadAll(root_.Path() / "again.out");
  const ::Window reopened = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(reopened, 0u);
  const RECT place = driver_.FrameOf(reopened);
  EXPECT_EQ(place.left, frame_.left);
  EXPECT_EQ(place.top, frame_.top);
  EXPECT_EQ(again->Stop(), -1);
}

TEST_F(SonopticOnTheRig, PullingTheInterfaceMidRunLeavesItAnswering) {
  ASSERT_TRUE(driver_.Connected());
  auto program = Start("pulled.out");
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(root_.Path() / "pulled.out");
  frame_ = driver_.FrameOf(window);
  ASSERT_TRUE(WaitForProbe([](const ProbeLine& line) { return line.frames > 0; })) << ReadAll(probe_);

  ASSERT_EQ(kernel_.Command("unplug 1"), "ok");
  // The driver asks for a reset, its reopening fails, and one warning says so.
  const ::Window warning = driver_.FindWindow("Quvo Audio", 20000);
  ASSERT_NE(warning, 0u) << ReadAll(root_.Path() / "pulled.out");
  ShootWarning(warning, "pulled-warning");
  driver_.Chord({}, VK_RETURN);
  EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Quvo Audio", 0) == 0; }, 20s));
  // Still drawing and taking clicks: its Device menu opens and closes.
  const RECT devices = OpenMenu(100, 57);
  EXPECT_GT(devices.right, devices.left);
  Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, devices.right), std::max(frame_.bottom, devices.bottom)},
        "device-menu-after-pull");
  driver_.Chord({}, VK_ESCAPE);
  EXPECT_FALSE(program->HasEnded()) << ReadAll(root_.Path() / "pulled.out");

  driver_.Chord({VK_CONTROL}, 'W');
  std::optional<int> exitCode;
  EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program->ExitCodeIfEnded()).has_value(); }, 20s));
  EXPECT_EQ(exitCode, 0) << ReadAll(root_.Path() / "pulled.out");
}

TEST_F(SonopticOnTheRig, WithoutAnInterfaceOneWarningNamesTheFailedOpen) {
  ASSERT_EQ(kernel_.Command("unplug 1"), "ok");
  auto program = Start("alone.out");
  const ::Window warning = driver_.FindWindow("Quvo Audio", 20000);
  ASSERT_NE(warning, 0u) << ReadAll(root_.Path() / "alone.out");
  ShootWarning(warning, "no-interface-warning");
  driver_.Chord({}, VK_RETURN);
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u);
  const std::string output = ReadAll(root_.Path() / "alone.out");
  EXPECT_NE(output.find("Opening the driver \"Tessaro\" failed while initialising it"), std::string::npos) << output;
  // The keys go to the window the user clicked into last.
  frame_ = driver_.FrameOf(window);
  driver_.Click(At(600, 20));
  driver_.Chord({VK_CONTROL}, 'W');
  EXPECT_TRUE(events_.WaitUntil([&] { return program->HasEnded(); }, 20s));
}

// 1 kHz at half scale on input 1 and a quarter period later on input 2; the
// oscilloscope in Shared, triggered Normal at 0.25 on the rising slope, time
// -96..96 samples, rulers at 0 and 48 samples.
TEST_F(SonopticOnTheRig, TheOscilloscopeHoldsTheRisingCrossingAtTimeZeroAndOutlivesTheInterface) {
  ASSERT_TRUE(driver_.Connected());
  Source("0", "sine 1000 0.5");
  Source("1", "sine 1000 0.5 -90");
  StorePreferences(Whole("ActiveAnalysisView", "1") + Whole("ScopeViewMode", "3") + Whole("ScopeTriggerMethod", "2") +
                   Real("ScopeTriggerValue", "0.25") + Real("ScopeAxesBrightness", "0.5") +
                   Real("ScopeXMin", "-96") + Real("ScopeXMax", "96") + Real("ScopeMeasureLow", "0") +
                   Real("ScopeMeasureHigh", "48"));
  auto program = Start("scope.out");
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(root_.Path() / "scope.out");
  frame_ = driver_.FrameOf(window);
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 1000, 1) && Near(line.frequency[1], 1000, 1);
  })) << ReadAll(probe_) << ReadAll(root_.Path() / "scope.out");

  // The window grows to the tool's size once the tool shows.
  const RECT screen{frame_.left, frame_.top, std::min<LONG>(frame_.left + 1100, 1920), std::min<LONG>(frame_.top + 800, 1080)};
  std::optional<scope_image::Geometry> geometry;
  std::vector<double> crossings;
  const bool shown = driver_.WaitForScreen(
      screen,
      [&](cairo_surface_t* image) {
        geometry = scope_image::FindGeometry(image);
        if (!geometry) return false;
        crossings = scope_image::RisingCrossings(image, *geometry);
        return crossings.size() >= 2;
      },
      20s);
  frame_ = driver_.FrameOf(window);
  Shoot(frame_, "scope-triggered");
  ASSERT_TRUE(shown && geometry) << "no level line, time-zero line and green trace in the screenshot\n"
                                 << ReadAll(PreferencesFile()) << ReadAll(root_.Path() / "scope.out");
  // The trace rises through the crossing of the level and time-zero lines.
  const double samplesPerPixel = 192.0 / geometry->Width();
  const auto atZero = std::find_if(crossings.begin(), crossings.end(), [&](double x) {
    return std::fabs(x - geometry->timeZeroColumn) <= 2.0;
  });
  ASSERT_NE(atZero, crossings.end()) << "time zero at column " << geometry->timeZeroColumn << ", first rising crossing at "
                                     << crossings.front();
  ASSERT_NE(atZero + 1, crossings.end());
  EXPECT_NEAR((*(atZero + 1) - *atZero) * samplesPerPixel, 48.0, 1.0);

  // The lamp shows triggered: the green frame of the lamp strip.
  cairo_surface_t* image = driver_.Capture(screen);
  const int toolLeft = geometry->paneLeft - 80;
  const int toolTop = geometry->paneTop - 40;
  const int toolWidth = geometry->Width() + 273;
  const scope_image::Rgb lamp = scope_image::At(image, toolLeft + toolWidth - 134 + 90 + 4, toolTop + 10 + 202 + 4);
  cairo_surface_destroy(image);
  EXPECT_TRUE(lamp.g > 180 && lamp.r < 140) << lamp.r << " " << lamp.g << " " << lamp.b;

  // Without the interface the program warns once that the driver cannot be
  // opened again, and goes on answering.
  ASSERT_EQ(kernel_.Command("unplug 1"), "ok");
  const ::Window warning = driver_.FindWindow("Quvo Audio", 20000);
  ASSERT_NE(warning, 0u) << ReadAll(root_.Path() / "scope.out");
  Shoot(frame_, "scope-unplugged");
  driver_.Chord({}, VK_RETURN);
  EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Quvo Audio", 0) == 0; }, 10s));
  EXPECT_FALSE(program->HasEnded());
  Shoot(frame_, "scope-unplugged-answering");
  Close(*program, "scope.out");
  const std::string preferences = ReadAll(PreferencesFile());
  for (const char* kept : {"<SINT name=\"ScopeViewMode\" value=\"3\"/>", "<SINT name=\"ScopeTriggerMethod\" value=\"2\"/>",
                           "<DBLE name=\"ScopeXMin\" value=\"-96"}) {
    EXPECT_NE(preferences.find(kept), std::string::npos) << kept << "\n" << preferences;
  }
}

// Settings a hand broke: the oscilloscope starts with its defaults for them,
// names them, and runs until closed.
TEST_F(SonopticOnTheRig, TheOscilloscopeStartsWithDefaultsForHostileSettings) {
  ASSERT_TRUE(driver_.Connected());
  StorePreferences(Whole("ActiveAnalysisView", "1") + Real("ScopeXMin", "5") + Real("ScopeXMax", "-5") +
                   Real("ScopeYMin", "0.5") + Real("ScopeYMax", "0.5") + Real("ScopeAxesBrightness", "nan") +
                   Real("ScopeTriggerValue", "inf") + Real("ScopeTriggerHoldoff", "1e300") +
                   Real("ScopeMeasureLow", "-inf") + Whole("ScopeViewMode", "9") + Whole("ScopeTimeUnit", "7") +
                   Whole("ScopeTriggerMethod", "-2"));
  auto program = Start("hostile.out");
  const ::Window window = driver_.FindWindow(kTitle, 20000);
  ASSERT_NE(window, 0u) << ReadAll(root_.Path() / "hostile.out");
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return line.frames > 0; })) << ReadAll(probe_);
  frame_ = driver_.FrameOf(window);
  // The refused settings give way to the defaults, which draw as ever: the
  // unknown view mode shows the left input's 1 kHz at half scale as a white
  // trace, untriggered (method None), filling the band up to 0.5.
  const RECT screen{frame_.left, frame_.top, std::min<LONG>(frame_.left + 1100, 1920),
                    std::min<LONG>(frame_.top + 800, 1080)};
  double share = 0;
  int beyond = 0;
  const bool drawn = driver_.WaitForScreen(
      screen,
      [&](cairo_surface_t* image) {
        const std::optional<scope_image::Geometry> geometry = scope_image::FindGeometry(image);
        if (!geometry) return false;
        // Level 1 lies `full` rows above the level line at 0; the trace keeps within 0.5.
        const int full = geometry->levelRow - geometry->paneTop;
        const int reach = full * 55 / 100;
        share = static_cast<double>(scope_image::WhiteTraceColumns(image, *geometry, geometry->levelRow - reach,
                                                                   geometry->levelRow + reach, 2)) /
                geometry->Width();
        // Above 0.6 only the time-zero line is white.
        beyond = scope_image::WhiteTraceColumns(image, *geometry, 0, geometry->levelRow - full * 6 / 10, 0);
        return share > 0.95 && beyond <= 2;
      },
      20s);
  frame_ = driver_.FrameOf(window);
  Shoot(frame_, "scope-hostile-settings");
  EXPECT_TRUE(drawn) << "a white trace in " << share << " of the columns, " << beyond << " columns above 0.6";
  EXPECT_FALSE(program->HasEnded());
  Close(*program, "hostile.out");
  const std::string output = ReadAll(root_.Path() / "hostile.out");
  for (const char* key : {"ScopeXMin", "ScopeYMin", "ScopeAxesBrightness", "ScopeTriggerValue", "ScopeTriggerHoldoff",
                          "ScopeMeasureLow"}) {
    EXPECT_NE(output.find(std::string("\"") + key + "\""), std::string::npos) << key << "\n" << output;
  }
  // Written back sane: the defaults of the refused pairs.
  const std::string preferences = ReadAll(PreferencesFile());
  EXPECT_NE(preferences.find("<DBLE name=\"ScopeXMin\" value=\"-3000"), std::string::npos) << preferences;
}

}  // namespace
