#pragma once
// The analysis program as a real process on the rig, shared by its
// end-to-end tests: the kernel host with a PCI Express interface puts sines
// on its inputs, QuvoSonoptic captures them through the registered driver on
// an X server of the test's own, with its capture probe writing what
// arrives. Screenshots are kept in build/test/artifacts/gui.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Input.h"
#include "platform/gui/WindowTable.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "tests/ChildProcess.h"
#include "tests/FolderEvents.h"
#include "tests/KernelHostProcess.h"
#include "tests/ProgramRun.h"

namespace sonoptic_testing {

using namespace std::chrono_literals;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;

inline constexpr const char* kTitle = "Sonoptic - Setup";
inline constexpr const char* kGhostGroup = "com_quvo_driver_ghost_Engine:1234567890";

struct ProbeLine {
  long second = 0, frames = 0, lost = 0;
  double level[2] = {}, frequency[2] = {};
};

inline std::vector<ProbeLine> ReadProbe(const std::filesystem::path& file) {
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

inline std::string ReadAll(const std::filesystem::path& file) {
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
    return std::make_unique<tessaro_testing::ChildProcess>(Build() / "analyzer/QuvoSonoptic",
                                                           std::vector<std::string>{"--capture-probe", probe_.string()},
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
  // Not through GetSystemMetrics, whose backend would keep its connection to
  // this test's X server after the server is gone, and end the next test.
  int menuRow_ = platform::gui::kMenuRowHeight;
};

inline bool Near(double value, double wanted, double within) {
  return value > wanted - within && value < wanted + within;
}

}  // namespace sonoptic_testing
