// The analysis program as a real process on the rig: the kernel host with a
// PCI Express interface puts sines on its inputs, QuvoSonoptic captures them
// through the registered driver on an X server of the test's own, with its
// capture probe writing what arrives. Screenshots of the Setup window and its
// menus are kept in build/test/artifacts/gui.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "tests/ScopeTraceImage.h"

namespace {

using namespace std::chrono_literals;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;

constexpr const char* kTitle = "Sonoptic - Setup";
constexpr const char* kGhostGroup = "com_quvo_driver_ghost_Engine:1234567890";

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
  // The ghost device's settings as a hand would write them, before a start:
  // the driver, inputs 1 and 2, and `entries`.
  void StorePreferences(const std::string& entries) {
    const std::filesystem::path file = PreferencesFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\"?><resource_list><XSET name=\"Quvo Sonoptic\"><XSET name=\""
                        << kGhostGroup << "\"><TEXT name=\"Device\">Tessaro</TEXT>" << Whole("LChan", "0")
                        << Whole("RChan", "1") << entries << "</XSET></XSET></resource_list>";
  }
  std::filesystem::path PreferencesFile() const {
    return root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
  }
  static std::string Real(const char* key, const char* value) {
    return std::string("<DBLE name=\"") + key + "\" value=\"" + value + "\"/>";
  }
  static std::string Whole(const char* key, const char* value) {
    return std::string("<SINT name=\"") + key + "\" value=\"" + value + "\"/>";
  }
  // Ctrl+W ends the program with 0.
  void Close(tessaro_testing::ChildProcess& program, const std::string& output) {
    driver_.Chord({VK_CONTROL}, 'W');
    std::optional<int> exitCode;
    EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program.ExitCodeIfEnded()).has_value(); }, 20s));
    EXPECT_EQ(exitCode, 0) << ReadAll(root_.Path() / output);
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
  EXPECT_TRUE(events_.WaitUntil([&] { return ReadAll(root_.Path() / "hostile.out").find("ScopeMeasureLow") != std::string::npos; }, 10s));
  Shoot(frame_, "scope-hostile-settings");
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
