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
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/framework/Preference.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/ProgramRun.h"
#include "testing/SonopticRig.h"

namespace sonoptic_testing {

using namespace std::chrono_literals;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;

inline constexpr const char* kTitle = tessaro_testing::kSonopticTitle;
// The group as the settings file names it.
inline const std::string kGhostGroup(std::begin(tessaro_testing::kSonopticGroup),
                                     std::end(tessaro_testing::kSonopticGroup) - 1);
// Where the tool area starts in the Setup window's client area: below the selectors.
inline constexpr int kToolAreaTop = 115;
// The notice about the interface shown, in the Setup window's client area: above the selectors.
inline constexpr RECT kNoticeArea{20, 40, 760, 58};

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
    ASSERT_EQ(rig_.Problem(), "");
    Source("0", "sine 1000 0.5");
    Source("1", "sine 440 0.25");
    Source("2", "sine 2000 0.5");
  }
  static std::filesystem::path Build() { return std::getenv("TESSARO_BUILD_DIR"); }
  void Source(const std::string& input, const std::string& source) {
    ASSERT_EQ(rig_.Kernel().Command("source 1 " + input + " " + source), "ok") << source;
  }
  // The program on the rig, its terminal's output kept in `name` under the root.
  std::unique_ptr<tessaro_testing::ChildProcess> Start(const std::string& name,
                                                       std::vector<std::string> arguments = {}) {
    logStart_ = ReadAll(ProgramLog()).size();
    arguments.insert(arguments.begin(), {"--capture-probe", probe_.string()});
    return std::make_unique<tessaro_testing::ChildProcess>(Build() / "analyzer/QuvoSonoptic", arguments,
                                                           rig_.Root() / name);
  }
  // Where the program writes its log lines, and the driver's.
  std::filesystem::path ProgramLog() const { return rig_.Root() / "logs/QuvoSonoptic.log"; }
  // What the program last started wrote to its log.
  std::string LogOfThisRun() const { return ReadAll(ProgramLog()).substr(logStart_); }
  // Starts the program; its Setup window once shown (0 when it did not show).
  ::Window OpenSetup(const std::string& output, std::vector<std::string> arguments = {}) {
    program_ = Start(output, std::move(arguments));
    if (!program_->Started()) return 0;
    const ::Window window = driver_.FindWindow(kTitle, 20000);
    if (window != 0) frame_ = driver_.FrameOf(window);
    return window;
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
    EXPECT_TRUE(driver_.CapturePng(area, ShotPath(name))) << name;
  }
  static std::filesystem::path ShotPath(const std::string& name) {
    return ArtifactFolder() / ("sonoptic-" + name + ".png");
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
    return rig_.Root() / "Users/User/AppData/Local/Quvo/Quvo Sonoptic/Preferences.xml";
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
    EXPECT_EQ(exitCode, 0) << ReadAll(rig_.Root() / output);
  }
  using Shot = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  // Waits until the program last started told the user `text` in its window's notice.
  bool WaitForNotice(const std::string& text, std::chrono::seconds within = 20s) {
    return events_.WaitUntil(
        [&] { return LogOfThisRun().find("Interface notice: " + text + "\n") != std::string::npos; }, within);
  }
  // Puts `tone` on the first input of the interface in `slot` and sets its
  // engine up as the settings service would.
  void SetUpInterface(const std::string& slot, const std::string& tone) {
    ASSERT_EQ(rig_.Kernel().Command("source " + slot + " 0 " + tone), "ok");
    tessaro_testing::ProgramRun engine("tools/audioclient/audioclient",
                                       "--interface " + slot + " --seconds 1 --allow-loss");
    ASSERT_EQ(engine.Finish(), 0) << engine.Output();
  }
  // After `change` (interfaces pulled or plugged), the window says `said`,
  // the probe hears `hz` on the left input when one is given, and the new
  // notice is shot as `shot`.
  void ExpectNotice(const std::function<void()>& change, const std::string& said, std::optional<double> hz,
                    const std::string& shot) {
    const Shot before = NoticeShown();
    change();
    EXPECT_TRUE(WaitForNotice(said)) << LogOfThisRun();
    if (hz) {
      EXPECT_TRUE(WaitForProbe([&](const ProbeLine& line) { return Near(line.frequency[0], *hz, 1); }))
          << ReadAll(probe_);
    }
    ShootNotice(shot, before);
  }
  // What the notice line shows now, to tell the next notice from it.
  Shot NoticeShown() { return Shot(driver_.Capture(Screen(kNoticeArea)), cairo_surface_destroy); }
  // The notice line above the selectors, once drawn anew (unlike `before`,
  // when there was one), and the whole window with it.
  void ShootNotice(const std::string& name, const Shot& before) {
    EXPECT_TRUE(driver_.WaitForScreen(
        Screen(kNoticeArea),
        [&](cairo_surface_t* now) {
          return ShowsNoticeText(now) &&
                 (!before || platform::gui::testing::LargestChannelDifference(now, before.get()) != 0);
        },
        10s))
        << name << ": no new notice shows";
    Shoot(frame_, name);
  }
  static bool ShowsNoticeText(cairo_surface_t* shot) {
    cairo_surface_flush(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    int amber = 0;
    for (int y = 0; y < cairo_image_surface_get_height(shot); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < cairo_image_surface_get_width(shot); ++x) {
        const std::uint32_t pixel = row[x];
        const std::uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        if (red > 200 && green > 140 && green < 230 && blue < 140) ++amber;
      }
    }
    return amber > 50;
  }
  POINT At(int x, int y) const { return {frame_.left + x, frame_.top + menuRow_ + y}; }
  // An area of the Setup window's client area on the screen.
  RECT Screen(const RECT& area) const {
    const POINT topLeft = At(area.left, area.top);
    return RECT{topLeft.x, topLeft.y, topLeft.x + area.right - area.left, topLeft.y + area.bottom - area.top};
  }
  // Presses on a field and moves the pointer by (dx, dy) before letting go;
  // it stays over the window, where the press is still to be handled. The
  // program puts the hidden pointer back where it was pressed once it has
  // handled the release: the hand waits for that before it goes on, as the
  // notches of a wheel would otherwise turn the field it left.
  void Drag(POINT field, int dx, int dy) {
    driver_.MoveTo(field);
    driver_.ButtonDown(1);
    driver_.MoveTo({field.x + dx, field.y + dy});
    driver_.ButtonUp(1);
    const bool back = driver_.WaitForScreen(
        frame_,
        [&](cairo_surface_t*) {
          const POINT now = driver_.PointerPosition();
          return now.x == field.x && now.y == field.y;
        },
        10s);
    EXPECT_TRUE(back) << "the pointer did not come back to the field";
  }
  // What areas of the Setup window's client area show.
  std::vector<Shot> ShootAreas(const std::vector<RECT>& areas) {
    std::vector<Shot> shots;
    for (const RECT& area : areas) shots.emplace_back(driver_.Capture(Screen(area)), cairo_surface_destroy);
    return shots;
  }
  // Waits until each area shows again what it showed in `shots`; an area
  // that does not is kept as it was and as it is, named for `name`.
  void ExpectShownAgain(const std::vector<RECT>& areas, const std::vector<Shot>& shots, const std::string& name) {
    for (std::size_t i = 0; i < areas.size(); ++i) {
      const bool shown = driver_.WaitForScreen(
          Screen(areas[i]),
          [&](cairo_surface_t* now) {
            return platform::gui::testing::LargestChannelDifference(now, shots[i].get()) == 0;
          },
          20s);
      EXPECT_TRUE(shown) << name << ": area " << i << " shows something else";
      if (shown) continue;
      const std::string area = name + "-area-" + std::to_string(i);
      Shoot(Screen(areas[i]), area + "-now");
      EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(shots[i].get(), ShotPath(area + "-before").c_str()));
    }
  }
  // Opens the pop-up menu of the control at a screen point; the menu's frame.
  RECT OpenMenuAt(POINT where) {
    EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Menu", 0) == 0; }, 5s)) << "no menu open before";
    driver_.Click(where);
    ::Window menu = driver_.FindWindow("Menu");
    EXPECT_NE(menu, 0u);
    return menu ? driver_.FrameOf(menu) : RECT{};
  }
  // Opens the selector at (x, y) of the Setup panel.
  RECT OpenMenu(int x, int y) { return OpenMenuAt(At(x + 60, y + 10)); }
  static POINT Row(const RECT& menu, int row) { return POINT{menu.left + 40, menu.top + 3 + row * 22 + 11}; }
  // Chooses a row: the pointer rests on it first, so the menu has it highlighted when the button goes down.
  void ChooseRow(const RECT& menu, int row) {
    driver_.MoveTo(Row(menu, row));
    driver_.Sync();
    driver_.Click(Row(menu, row));
    EXPECT_TRUE(events_.WaitUntil([&] { return driver_.FindWindow("Menu", 0) == 0; }, 5s)) << "menu still open";
  }
  // Every file under the root, for a failure's message.
  std::string RootListing() const {
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig_.Root())) {
      if (entry.is_regular_file()) listing += entry.path().string() + "\n";
    }
    return listing;
  }

  tessaro_testing::SonopticRig rig_;
  std::filesystem::path probe_ = rig_.Root() / "probe.txt";
  FolderEvents events_{rig_.Root()};
  XTestDriver driver_;
  RECT frame_{};
  int menuRow_ = GetSystemMetrics(SM_CYMENU);
  std::unique_ptr<tessaro_testing::ChildProcess> program_;
  std::size_t logStart_ = 0;
};

// A tool window on the rig: the program opened on one tool with settings of
// the test's choosing, read back from the screen.
class ToolOnTheRig : public SonopticOnTheRig {
 protected:
  // The program opens on `tool` with inputs 1 and 2 of the interface's
  // driver (the Setup panel takes the four choices together or none);
  // `settings` adds the tool's own.
  void Seed(int tool, const std::function<void(Grandel::Preference&)>& settings) {
    tessaro_testing::ChooseSonopticTool(tool, settings);
  }
  // Replaces the stored value of each key by the text given, as a hand edit would.
  void Edit(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = ReadAll(PreferencesFile());
    for (const auto& [key, value] : values) {
      const std::string item = "name=\"" + key + "\" value=\"";
      const auto at = text.find(item);
      ASSERT_NE(at, std::string::npos) << key << "\n" << text;
      const auto end = text.find('"', at + item.size());
      text.replace(at + item.size(), end - at - item.size(), value);
    }
    std::ofstream(PreferencesFile()) << text;
  }
  // Waits until the Setup window has grown around a tool of `width` (it is
  // shown first at its own size, then fitted to the tool's).
  bool WaitForToolWidth(::Window window, int width) {
    const bool grown = events_.WaitUntil(
        [&] {
          frame_ = driver_.FrameOf(window);
          return frame_.right - frame_.left >= width;
        },
        20s);
    return grown;
  }
  // The correlation bar of the meter at `meter` (on the screen) ends `share`
  // of the meter's height below its top.
  bool WaitForBarAt(const RECT& meter, double share, std::chrono::milliseconds within = 20s) {
    return driver_.WaitForScreen(
        meter,
        [&](cairo_surface_t* shown) {
          const std::optional<int> top = BarTop(shown);
          return top && std::abs(static_cast<double>(*top) / (meter.bottom - meter.top) - share) <= 0.02;
        },
        within);
  }
  bool WaitForNoBar(const RECT& meter, std::chrono::milliseconds within = 20s) {
    return driver_.WaitForScreen(
        meter, [](cairo_surface_t* shown) { return !BarTop(shown); }, within);
  }
  void Close(const std::string& output) {
    driver_.Chord({VK_CONTROL}, 'W');
    std::optional<int> exitCode;
    EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program_->ExitCodeIfEnded()).has_value(); }, 30s));
    EXPECT_EQ(exitCode, 0) << ReadAll(rig_.Root() / output);
  }

  // The first row from the top of a correlation meter's bar column that shows the bar's light blue.
  static std::optional<int> BarTop(cairo_surface_t* meter) {
    const int height = cairo_image_surface_get_height(meter);
    for (int y = 0; y < height; ++y) {
      const std::uint32_t rgb = platform::gui::testing::RgbAt(meter, 3, y);
      if (((rgb >> 16) & 0xFF) > 0x60 && ((rgb >> 8) & 0xFF) > 0xA0 && (rgb & 0xFF) > 0xC0) return y;
    }
    return std::nullopt;
  }
};

}  // namespace sonoptic_testing
