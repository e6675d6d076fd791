#pragma once
// The analysis program as a real process on the rig: the kernel host with a
// PCI Express interface puts sines on its inputs, QuvoSonoptic captures them
// through the registered driver on an X server of the test's own, with its
// capture probe writing what arrives. Screenshots are kept in
// build/test/artifacts/gui.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace sonoptic_rig {

using namespace std::chrono_literals;

inline constexpr const char* kSetupTitle = "Sonoptic - Setup";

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

inline bool Near(double value, double wanted, double within) {
  return value > wanted - within && value < wanted + within;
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
    WaitForEngine();
    const std::filesystem::path resources = root_.Path() / "Program Files/Quvo/Quvo Sonoptic/Resources/English.lproj";
    std::filesystem::create_directories(resources);
    for (const auto& file : std::filesystem::directory_iterator(Build() / "Resources")) {
      std::filesystem::copy_file(file.path(), resources / file.path().filename());
    }
    Source("0", "sine 1000 0.5");
    Source("1", "sine 440 0.25");
    Source("2", "sine 2000 0.5");
  }

  // The driver's first start after the engine is set up can fail on a busy
  // machine (the interface is still being found, the engine's first period
  // late), and the program would then hold its start on a warning box. A
  // short run of the host that sees periods arrive shows the engine is up.
  void WaitForEngine() {
    constexpr int kAttempts = 5;
    std::string failures;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      tessaro_testing::ProgramRun run("tools/asiohost/asiohost", "run --seconds 1 --allow-loss");
      if (run.Finish() == 0) {
        if (!failures.empty()) std::printf("engine up at attempt %d after:\n%s", attempt, failures.c_str());
        return;
      }
      failures += run.Output();
    }
    FAIL() << "the engine never ran:\n" << failures;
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
  // Waits for a probe second that satisfies `holds`.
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
    EXPECT_TRUE(driver_.CapturePng(area, platform::gui::testing::ArtifactFolder() / ("sonoptic-" + name + ".png")))
        << name;
  }
  // A message box is drawn after it maps: its shot waits until text shows in it.
  void ShootWarning(::Window box, const std::string& name) {
    const RECT area = driver_.FrameOf(box);
    EXPECT_TRUE(driver_.WaitForScreen(area, ShowsDarkText, std::chrono::milliseconds(5000)))
        << name << ": the warning shows no text";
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
  // A point of the Setup window's client area (below its menu bar).
  POINT At(int x, int y) const { return {frame_.left + x, frame_.top + menuRow_ + y}; }
  // Opens the pop-up menu of the control at (x, y); the menu's frame.
  RECT OpenMenuAt(POINT where) {
    EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Menu", 0) == 0; }, 5s)) << "no menu open before";
    driver_.Click(where);
    ::Window menu = driver_.FindWindow("Menu");
    EXPECT_NE(menu, 0u);
    return menu ? driver_.FrameOf(menu) : RECT{};
  }
  // Opens the selector at (x, y) of the setup panel.
  RECT OpenMenu(int x, int y) { return OpenMenuAt(At(x + 60, y + 10)); }
  static POINT Row(const RECT& menu, int row) { return POINT{menu.left + 40, menu.top + 3 + row * 22 + 11}; }
  // Chooses a row: the pointer rests on it first, so the menu has it highlighted when the button goes down.
  void ChooseRow(const RECT& menu, int row) {
    driver_.MoveTo(Row(menu, row));
    driver_.Sync();
    driver_.Click(Row(menu, row));
    EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Menu", 0) == 0; }, 5s)) << "menu still open";
  }
  std::string PreferencesFile() const {
    return (root_.Path() / "Users/User/AppData/Local/Quvo/Preferences.xml").string();
  }
  // Every file under the root, for a failure's message.
  std::string RootListing() const {
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path())) {
      if (entry.is_regular_file()) listing += entry.path().string() + "\n";
    }
    return listing;
  }

  platform::gui::testing::XvfbServer server_{1920, 1080};
  platform::gui::testing::ScopedDisplay display_{server_};
  platform::ScopedTestRoot root_;
  tessaro_testing::KernelHostProcess kernel_{
      tessaro_testing::BuiltKernelHost(), root_.Path(), {tessaro_testing::kPciInterface}};
  std::filesystem::path probe_ = root_.Path() / "probe.txt";
  FolderEvents events_{root_.Path()};
  platform::gui::testing::XTestDriver driver_;
  RECT frame_{};
  int menuRow_ = GetSystemMetrics(SM_CYMENU);
};

}  // namespace sonoptic_rig
