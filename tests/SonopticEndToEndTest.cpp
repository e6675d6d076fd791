// The analysis program as a real process on the rig: the kernel host with a
// PCI Express interface puts sines on its inputs, QuvoSonoptic captures them
// through the registered driver on an X server of the test's own, with its
// capture probe writing what arrives. Screenshots of the Setup window and its
// menus are kept in build/test/artifacts/gui.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "tests/ChildProcess.h"
#include "tests/FolderEvents.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace {

using namespace std::chrono_literals;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;

constexpr const char* kTitle = "Sonoptic - Setup";

struct ProbeLine {
  long second = 0, frames = 0, lost = 0;
  double level[2] = {}, frequency[2] = {};
};

std::vector<ProbeLine> ReadProbe(const std::filesystem::path& file) {
  std::vector<ProbeLine> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    ProbeLine line;
    if (std::sscanf(text.c_str(), "second %ld frames %ld lost %ld level %lf frequency %lf level %lf frequency %lf",
                    &line.second, &line.frames, &line.lost, &line.level[0], &line.frequency[0], &line.level[1],
                    &line.frequency[1]) == 7) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SonopticOnTheRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    ASSERT_TRUE(kernel_.IsReady());
    tessaro_testing::ProgramRun registration("tools/asiohost/asiohost",
                                             "register " + (Build() / "ASIO/libTessaroASIO.so").string());
    ASSERT_EQ(registration.Finish(), 0) << registration.Output();
    tessaro_testing::ProgramRun engine("tools/asiohost/asiohost", "info --configure-engine");
    ASSERT_EQ(engine.Finish(), 0) << engine.Output();
    const std::filesystem::path resources = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(resources);
    for (const auto& file : std::filesystem::directory_iterator(Build() / "Resources")) {
      std::filesystem::copy_file(file.path(), resources / file.path().filename());
    }
    Source("0", "sine 1000 0.5");
    Source("1", "sine 440 0.25");
    Source("2", "sine 2000 0.5");
  }
  static std::filesystem::path Build() { return std::getenv("TESSARO_BUILD_DIR"); }
  void Source(const std::string& input, const std::string& source) {
    ASSERT_EQ(kernel_.Command("source 1 " + input + " " + source), "ok") << source;
  }
  std::unique_ptr<tessaro_testing::ChildProcess> Start(const std::string& name) {
    return std::make_unique<tessaro_testing::ChildProcess>(
        Build() / "analyzer/QuvoSonoptic", std::vector<std::string>{"--capture-probe", probe_.string()},
        root_.Path() / name);
  }
  // Waits for `count` more probe seconds that satisfy `holds`.
  bool WaitForProbe(const std::function<bool(const ProbeLine&)>& holds, std::chrono::seconds within = 20s) {
    return events_.WaitUntil(
        [&] {
          const auto lines = ReadProbe(probe_);
          return !lines.empty() && holds(lines.back());
        },
        within);
  }
  void Shoot(const RECT& area, const std::string& name) {
    driver_.Sync();
    EXPECT_TRUE(driver_.CapturePng(area, ArtifactFolder() / ("sonoptic-" + name + ".png"))) << name;
  }
  // A message box is drawn after it maps: its shot waits until text shows in it.
  void ShootWarning(::Window box, const std::string& name) {
    const RECT area = driver_.FrameOf(box);
    EXPECT_TRUE(driver_.WaitForScreen(area, ShowsDarkText, 5000ms)) << name << ": the warning shows no text";
    Shoot(area, name);
  }
  static bool ShowsDarkText(cairo_surface_t* shot) {
    cairo_surface_flush(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    int dark = 0;
    for (int y = 0; y < cairo_image_surface_get_height(shot); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < cairo_image_surface_get_width(shot); ++x) {
        const std::uint32_t pixel = row[x];
        if (((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF) < 3 * 96) ++dark;
      }
    }
    return dark > 20;
  }
  POINT At(int x, int y) const { return {frame_.left + x, frame_.top + menuRow_ + y}; }
  // Opens the selector at (x, y) of the panel; the menu's frame.
  RECT OpenMenu(int x, int y) {
    EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Menu", 0) == 0; }, 5s)) << "no menu open before";
    driver_.Click(At(x + 60, y + 10));
    ::Window menu = driver_.FindWindow("Menu");
    EXPECT_NE(menu, 0u);
    return menu ? driver_.FrameOf(menu) : RECT{};
  }
  static POINT Row(const RECT& menu, int row) { return POINT{menu.left + 40, menu.top + 3 + row * 22 + 11}; }

  XvfbServer server_{1920, 1080};
  platform::gui::testing::ScopedDisplay display_{server_};
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
  std::filesystem::path probe_ = root_.Path() / "probe.txt";
  FolderEvents events_{root_.Path()};
  XTestDriver driver_;
  RECT frame_{};
  int menuRow_ = GetSystemMetrics(SM_CYMENU);
};

bool Near(double value, double wanted, double within) { return value > wanted - within && value < wanted + within; }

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

}  // namespace
