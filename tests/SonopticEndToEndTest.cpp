// The analysis program on the rig: the Setup window captures the chosen
// inputs, keeps the choices for the next start, and warns once without an
// interface.

#include <optional>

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
  const std::string preferences = ReadAll(PreferencesFile());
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

}  // namespace
