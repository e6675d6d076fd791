// The spectrum tool of the analysis program on the rig: where its curves
// peak on the log axis, its spectrogram's rows as they scroll, and a
// hand-edited settings file it must survive. Screenshots of each step are
// kept in build/test/artifacts/gui.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/SonopticOnTheRig.h"

namespace {

using namespace sonoptic_testing;
using platform::gui::testing::RgbAt;
using Clock = std::chrono::steady_clock;

// Where the tool window sits in the Setup window's client area, and its
// graph and control panel in the tool window at the first size (1024 x 512).
constexpr POINT kToolOrigin{0, 115};
constexpr RECT kGraph{80, 40, 80 + 751, 40 + 432};
constexpr POINT kPanel{1024 - 134, 10};
constexpr double kTopFrequency = 22050;
constexpr double kRowsPerSecond = 48000.0 / 1024;

struct Rgb {
  int r, g, b;
};

class Image {
 public:
  explicit Image(cairo_surface_t* surface) : surface_(surface, cairo_surface_destroy) {}
  int Width() const { return cairo_image_surface_get_width(surface_.get()); }
  int Height() const { return cairo_image_surface_get_height(surface_.get()); }
  Rgb At(int x, int y) const {
    const std::uint32_t pixel = RgbAt(surface_.get(), x, y);
    return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF), static_cast<int>(pixel & 0xFF)};
  }
  cairo_surface_t* Surface() const { return surface_.get(); }

  // The column of the highest pixel of the colour among columns [from, to); -1 when none.
  int HighestColumn(const std::function<bool(Rgb)>& colour, int from = 0, int to = -1) const {
    if (to < 0) to = Width();
    for (int y = 0; y < Height(); ++y) {
      for (int x = std::max(from, 0); x < std::min(to, Width()); ++x) {
        if (colour(At(x, y))) return x;
      }
    }
    return -1;
  }
  // Rows from the top, in the brightest of the columns within `spread` of `x`, that are lit without a break.
  int LitRowsFromTop(int x, int spread, const std::function<bool(Rgb)>& lit) const {
    int best = 0;
    for (int column = std::max(x - spread, 0); column <= std::min(x + spread, Width() - 1); ++column) {
      int rows = 0;
      while (rows < Height() && lit(At(column, rows))) ++rows;
      best = std::max(best, rows);
    }
    return best;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

bool IsGreen(Rgb p) { return p.g > 200 && p.r < 170 && p.b < 90; }
bool IsRed(Rgb p) { return p.r > 200 && p.g < 110 && p.b < 110; }
bool IsWhite(Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }
// Above the floor in either map: the colour map's dark blue and black are not.
bool IsLit(Rgb p) { return p.r > 100 || p.g > 100; }
bool IsGrey(Rgb p) { return std::abs(p.r - p.g) <= 2 && std::abs(p.g - p.b) <= 2; }

// The graph's column of a frequency on the log axis from 10 Hz to 22050 Hz.
int ColumnOf(double frequency) {
  const double width = kGraph.right - kGraph.left;
  return static_cast<int>(std::lround(width * (std::log10(frequency) - 1) / (std::log10(kTopFrequency) - 1)));
}

constexpr int kColumnTolerance = (kGraph.right - kGraph.left) * 3 / 100;

class SpectralToolOnTheRig : public SonopticOnTheRig {
 protected:
  // Starts the program and waits until both inputs arrive. A driver started
  // in a new process can still be finding its interface and fail its first
  // init (the host tool retries for that; the program warns and waits for
  // the next start): such a start is closed and made again.
  void StartProgram(const std::string& name, double left, double right) {
    constexpr int kStarts = 4;
    const std::filesystem::path output = rig_.Root() / (name + ".out");
    for (int start = 1; start <= kStarts; ++start) {
      std::filesystem::remove(probe_);
      program_ = Start(name + ".out");
      ASSERT_TRUE(program_->Started());
      window_ = driver_.FindWindow(kTitle, 20000);
      ASSERT_NE(window_, 0u) << ReadAll(output);
      ::Window warning = 0;
      const bool arrived = events_.WaitUntil(
          [&] {
            const auto lines = ReadProbe(probe_);
            if (!lines.empty() && Near(lines.back().frequency[0], left, 2) && Near(lines.back().frequency[1], right, 2)) {
              return true;
            }
            warning = driver_.FindWindow("Quvo Audio", 0);
            return warning != 0;
          },
          20s);
      ASSERT_TRUE(arrived) << ReadAll(probe_) << ReadAll(output);
      if (!warning) {
        // The Setup window has grown around the tool by now.
        frame_ = driver_.FrameOf(window_);
        return;
      }
      std::printf("start %d: %s", start, ReadAll(output).c_str());
      driver_.FocusOn(warning);
      driver_.Chord({}, VK_RETURN);
      ASSERT_EQ(Close(), 0) << ReadAll(output);
    }
    FAIL() << "the driver failed to start " << kStarts << " times";
  }
  POINT InTool(int x, int y) const { return At(kToolOrigin.x + x, kToolOrigin.y + y); }
  POINT OnPanel(int x, int y) const { return InTool(kPanel.x + x, kPanel.y + y); }
  RECT GraphOnScreen() const {
    const POINT topLeft = InTool(kGraph.left, kGraph.top);
    return {topLeft.x, topLeft.y, topLeft.x + kGraph.right - kGraph.left, topLeft.y + kGraph.bottom - kGraph.top};
  }
  RECT ToolOnScreen() const {
    const POINT topLeft = InTool(0, 0);
    return {topLeft.x, topLeft.y, topLeft.x + 1024, topLeft.y + 512};
  }
  Image Graph() {
    driver_.Sync();
    return Image(driver_.Capture(GraphOnScreen()));
  }
  // Waits until the graph shows what `shows` wants; the last image looked at.
  std::optional<Image> WaitForGraph(const std::function<bool(const Image&)>& shows,
                                    std::chrono::milliseconds within = 10s) {
    std::optional<Image> seen;
    const bool found = driver_.WaitForScreen(
        GraphOnScreen(),
        [&](cairo_surface_t* surface) {
          seen.emplace(cairo_surface_reference(surface));
          return shows(*seen);
        },
        within);
    if (!found) return std::nullopt;
    return seen;
  }
  // A menu of the panel opened through its current-item text; chooses the row.
  void Choose(POINT currentItem, int row) {
    const RECT menu = OpenMenuAt(currentItem);
    Shoot(RECT{frame_.left, frame_.top, std::max(frame_.right, menu.right), std::max(frame_.bottom, menu.bottom)},
          "spectral-menu-row-" + std::to_string(row));
    ChooseRow(menu, row);
  }
  void ClickLabel(int x, int y) { driver_.Click(OnPanel(x + 6, y + 5)); }
  int Close() {
    driver_.FocusOn(window_);
    driver_.Chord({VK_CONTROL}, 'W');
    std::optional<int> exitCode;
    EXPECT_TRUE(events_.WaitUntil([&] { return (exitCode = program_->ExitCodeIfEnded()).has_value(); }, 30s));
    return exitCode.value_or(-1);
  }

  ::Window window_ = 0;
};

TEST_F(SpectralToolOnTheRig, CurvesPeakAtTheirSines) {
  ASSERT_TRUE(driver_.Connected());
  Source("1", "sine 3000 0.25");
  ASSERT_NO_FATAL_FAILURE(StartProgram("spectral", 1000, 3000));

  // Max of both inputs in one white curve: the 1 kHz peak highest, the 3 kHz one highest right of 2 kHz.
  const auto maxShown = WaitForGraph([](const Image& graph) { return graph.HighestColumn(IsWhite) >= 0; });
  ASSERT_TRUE(maxShown);
  Shoot(ToolOnScreen(), "spectral-max");
  EXPECT_NEAR(maxShown->HighestColumn(IsWhite), ColumnOf(1000), kColumnTolerance);
  EXPECT_NEAR(maxShown->HighestColumn(IsWhite, ColumnOf(2000)), ColumnOf(3000), kColumnTolerance);

  // Shared: left green, right red.
  Choose(OnPanel(34, 20), 4);
  const auto shared = WaitForGraph([](const Image& graph) {
    return graph.HighestColumn(IsGreen) >= 0 && graph.HighestColumn(IsRed) >= 0;
  });
  Shoot(ToolOnScreen(), "spectral-shared");
  ASSERT_TRUE(shared);
  EXPECT_NEAR(shared->HighestColumn(IsGreen), ColumnOf(1000), kColumnTolerance);
  EXPECT_NEAR(shared->HighestColumn(IsRed), ColumnOf(3000), kColumnTolerance);

  EXPECT_EQ(Close(), 0) << ReadAll(rig_.Root() / "spectral.out");
}

TEST_F(SpectralToolOnTheRig, TheSpectrogramScrolls) {
  ASSERT_TRUE(driver_.Connected());
  Source("1", "sine 3000 0.25");
  ASSERT_NO_FATAL_FAILURE(StartProgram("spectral", 1000, 3000));
  // The spectrogram on and then the curve off, each through its label (in
  // this order the analysis never runs out of views to feed).
  ClickLabel(28, 45);
  ClickLabel(28, 30);
  const auto column = WaitForGraph([](const Image& graph) {
    return graph.LitRowsFromTop(ColumnOf(1000), kColumnTolerance, IsLit) > 50;
  });
  Shoot(ToolOnScreen(), "spectral-spectrogram");
  ASSERT_TRUE(column) << "no bright column at 1 kHz; warning box: " << driver_.FindWindow("Quvo Audio", 0) << "\n"
                      << ReadAll(rig_.Root() / "spectral.out") << ReadAll(probe_);
  EXPECT_LT(column->LitRowsFromTop(ColumnOf(500), 3, IsLit), 3);

  // Input 1 moves to 2 kHz: a new column grows down from the top, the 1 kHz one continues below it.
  tessaro_testing::ChildProcess control(Build() / "kernelhost/kernelhost-ctl",
                                        {"--root", rig_.Root().string(), "source", "1", "0", "sine", "2000", "0.5"},
                                        rig_.Root() / "ctl.out");
  ASSERT_EQ(control.Wait(), 0) << ReadAll(rig_.Root() / "ctl.out");
  struct Sample {
    int rows;
    Clock::time_point at;
  };
  auto grownTo = [&](int rows) -> std::optional<Sample> {
    std::optional<Sample> sample;
    const bool grown = driver_.WaitForScreen(
        GraphOnScreen(),
        [&](cairo_surface_t* surface) {
          const Clock::time_point at = Clock::now();
          const Image graph(cairo_surface_reference(surface));
          sample = Sample{graph.LitRowsFromTop(ColumnOf(2000), 4, IsLit), at};
          return sample->rows >= rows;
        },
        20s);
    return grown ? sample : std::nullopt;
  };
  const auto early = grownTo(40);
  Shoot(ToolOnScreen(), "spectral-2khz-early");
  const auto late = grownTo(220);
  Shoot(ToolOnScreen(), "spectral-2khz-late");
  ASSERT_TRUE(early && late);
  const double seconds = std::chrono::duration<double>(late->at - early->at).count();
  ASSERT_GT(seconds, 0);
  EXPECT_NEAR((late->rows - early->rows) / seconds, kRowsPerSecond, kRowsPerSecond * 0.1)
      << late->rows << " - " << early->rows << " rows in " << seconds << " s";
  const Image afterMove = Graph();
  const int newRows = afterMove.LitRowsFromTop(ColumnOf(2000), 4, IsLit);
  // The 1 kHz column: dark where 2 kHz has taken over, lit below.
  const int oldColumn = ColumnOf(1000);
  EXPECT_LT(afterMove.LitRowsFromTop(oldColumn, 4, IsLit), 3);
  int litBelow = 0;
  for (int x = oldColumn - kColumnTolerance; x <= oldColumn + kColumnTolerance; ++x) {
    for (int y = newRows + 10; y < std::min(newRows + 40, afterMove.Height()); ++y) litBelow += IsLit(afterMove.At(x, y));
  }
  EXPECT_GT(litBelow, 20) << "no 1 kHz column below the 2 kHz one";

  // The grey map.
  Choose(OnPanel(34, 65), 0);
  const auto grey = WaitForGraph([](const Image& graph) {
    const int x = ColumnOf(2000);
    for (int dx = -4; dx <= 4; ++dx) {
      const Rgb p = graph.At(x + dx, 2);
      if (p.r > 128 && IsGrey(p)) return true;
    }
    return false;
  });
  Shoot(ToolOnScreen(), "spectral-grey");
  ASSERT_TRUE(grey) << "no grey column at 2 kHz";

  // Paused: nothing moves while the audio goes on.
  driver_.Click(OnPanel(95, 7));
  const auto seconds0 = ReadProbe(probe_).size();
  ASSERT_TRUE(events_.WaitUntil([&] { return ReadProbe(probe_).size() > seconds0; }, 5s));
  const Image first = Graph();
  Shoot(ToolOnScreen(), "spectral-paused-1");
  const auto seconds1 = ReadProbe(probe_).size();
  ASSERT_TRUE(events_.WaitUntil([&] { return ReadProbe(probe_).size() > seconds1 + 1; }, 5s));
  const Image second = Graph();
  Shoot(ToolOnScreen(), "spectral-paused-2");
  EXPECT_EQ(platform::gui::testing::LargestChannelDifference(first.Surface(), second.Surface()), 0);

  EXPECT_EQ(Close(), 0) << ReadAll(rig_.Root() / "spectral.out");
}

// A settings file edited by hand: floors of 0 and "nan", a frequency range
// upside down, a view mode outside the menu. The program (built with the
// sanitizers) shows the left input alone, keeps running, and writes checked
// values back.
TEST_F(SpectralToolOnTheRig, SurvivesAHostileSettingsFile) {
  ASSERT_TRUE(driver_.Connected());
  Source("1", "sine 3000 0.25");
  ASSERT_NO_FATAL_FAILURE(StartProgram("first", 1000, 3000));
  ASSERT_EQ(Close(), 0) << ReadAll(rig_.Root() / "first.out");

  std::string settings = ReadAll(PreferencesFile());
  ASSERT_FALSE(settings.empty()) << RootListing() << ReadAll(rig_.Root() / "first.out");
  auto set = [&](const char* type, const char* key, const char* value) {
    const std::string item = std::string("<") + type + " name=\"" + key + "\" value=\"";
    const std::size_t at = settings.find(item);
    ASSERT_NE(at, std::string::npos) << key << "\n" << settings;
    const std::size_t from = at + item.size();
    settings.replace(from, settings.find('"', from) - from, value);
  };
  set("DBLE", "SpectralWindowFloor", "0");
  set("DBLE", "SpectralWindowFloorSub", "nan");
  set("DBLE", "SpectralXMinRect", "30000");
  set("DBLE", "SpectralXMaxRect", "10");
  set("SINT", "SpectralViewMode", "9");
  std::ofstream(PreferencesFile()) << settings;

  std::filesystem::remove(probe_);
  ASSERT_NO_FATAL_FAILURE(StartProgram("hostile", 1000, 3000));
  // View mode 9 analyses the left input alone: its 1 kHz peak, nothing at 3 kHz.
  const auto left = WaitForGraph([](const Image& graph) { return graph.HighestColumn(IsWhite) >= 0; });
  Shoot(ToolOnScreen(), "spectral-hostile");
  ASSERT_TRUE(left);
  EXPECT_NEAR(left->HighestColumn(IsWhite), ColumnOf(1000), kColumnTolerance);
  ASSERT_EQ(Close(), 0) << ReadAll(rig_.Root() / "hostile.out");
  const std::string output = ReadAll(rig_.Root() / "hostile.out");
  for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"}) {
    EXPECT_EQ(output.find(report), std::string::npos) << output;
  }

  const std::string written = ReadAll(PreferencesFile());
  for (const char* item : {"<DBLE name=\"SpectralWindowFloor\" value=\"-1\"", "<DBLE name=\"SpectralWindowFloorSub\" value=\"-24\"",
                           "<DBLE name=\"SpectralXMinRect\" value=\"10\"", "<DBLE name=\"SpectralXMaxRect\" value=\"22050\"",
                           "<SINT name=\"SpectralViewMode\" value=\"9\""}) {
    EXPECT_NE(written.find(item), std::string::npos) << item << "\n" << written;
  }
}

}  // namespace
