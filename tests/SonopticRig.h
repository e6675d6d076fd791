#pragma once
// The analysis program as a real process on the rig, shared by its
// end-to-end tests: the kernel host with a PCI Express interface puts sines
// on its inputs, QuvoSonoptic captures them through the registered driver on
// an X server of the test's own, with its capture probe writing what
// arrives. Screenshots are kept in build/test/artifacts/gui.

#include <gtest/gtest.h>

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
  std::filesystem::path PreferencesFile() const {
    return root_.Path() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
  }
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

inline bool Near(double value, double wanted, double within) {
  return value > wanted - within && value < wanted + within;
}

}  // namespace sonoptic_testing
