// The XY scope tool of the analysis program on the rig: two phase-locked
// sines draw their ellipse where the geometry says, the correlation meter
// shows the cosine of their phase difference, pause freezes the figure, and
// a hand-edited settings file full of bad numbers leaves the program alive.

#include <cairo.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/SonopticOnTheRig.h"

namespace {

using namespace std::chrono_literals;
using namespace sonoptic_testing;

constexpr double kDegrees = M_PI / 180.0;

// Where the XY tool lies in the Setup window at its first size: the tool
// area below the selectors, the plot inside the tool window, the meter right of it.
constexpr int kToolAreaTop = 115;
constexpr int kToolWidth = 1024;
constexpr int kToolHeight = 512;
constexpr RECT kPane{80, kToolAreaTop + 40, 80 + kToolWidth - 273, kToolAreaTop + 40 + kToolHeight - 80};
constexpr int kCorrelationLeft = kPane.right + 12;
constexpr float kAxisEnd = 1.1f;
constexpr int kPanelLeft = kToolWidth - 119 - 15;
constexpr int kPanelTop = kToolAreaTop + 10;

struct PanePoint {
  double x, y;
};

// The pixels of the captured pane that something lit.
std::vector<PanePoint> LitPixels(cairo_surface_t* pane) {
  std::vector<PanePoint> lit;
  const int width = cairo_image_surface_get_width(pane), height = cairo_image_surface_get_height(pane);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = platform::gui::testing::RgbAt(pane, x, y);
      if (((rgb >> 16) & 0xFF) > 0x40 || ((rgb >> 8) & 0xFF) > 0x40 || (rgb & 0xFF) > 0x40)
        lit.push_back({x + 0.5, y + 0.5});
    }
  }
  return lit;
}

PanePoint ToPixels(double x, double y) {
  const double width = kPane.right - kPane.left, height = kPane.bottom - kPane.top;
  return {(x + kAxisEnd) / (2 * kAxisEnd) * width, (1 - (y + kAxisEnd) / (2 * kAxisEnd)) * height};
}

// (0.5 sin t, 0.5 sin(t + phase)) in pane pixels, finely sampled.
std::vector<PanePoint> Ellipse(double phaseDegrees) {
  std::vector<PanePoint> curve;
  for (int i = 0; i < 7200; ++i) {
    const double t = i * 0.05 * kDegrees;
    curve.push_back(ToPixels(0.5 * std::sin(t), 0.5 * std::sin(t + phaseDegrees * kDegrees)));
  }
  return curve;
}

struct FigureCheck {
  std::size_t lit = 0;
  std::size_t astray = 0;
  double farthest = 0;
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
};

FigureCheck CheckFigure(cairo_surface_t* pane, double phaseDegrees) {
  FigureCheck check;
  const std::vector<PanePoint> curve = Ellipse(phaseDegrees);
  for (const PanePoint& pixel : LitPixels(pane)) {
    ++check.lit;
    double nearest = 1e9;
    for (const PanePoint& point : curve) nearest = std::min(nearest, std::hypot(point.x - pixel.x, point.y - pixel.y));
    check.farthest = std::max(check.farthest, nearest);
    if (nearest > 2.0) ++check.astray;
    check.left = std::min(check.left, pixel.x);
    check.right = std::max(check.right, pixel.x);
    check.top = std::min(check.top, pixel.y);
    check.bottom = std::max(check.bottom, pixel.y);
  }
  return check;
}

// Every lit pixel within 2 px of the ellipse, and the figure reaching +/-0.5 on both axes.
bool ShowsEllipse(cairo_surface_t* pane, double phaseDegrees) {
  const FigureCheck check = CheckFigure(pane, phaseDegrees);
  const PanePoint low = ToPixels(-0.5, -0.5), high = ToPixels(0.5, 0.5);
  return check.lit > 500 && check.astray == 0 && std::abs(check.left - low.x) <= 2 &&
         std::abs(check.right - high.x) <= 2 && std::abs(check.top - high.y) <= 2 &&
         std::abs(check.bottom - low.y) <= 2;
}

// Lit pixels that no grid line, axis or diagonal explains: the trace itself,
// whatever its shape.
std::size_t TracePixels(cairo_surface_t* pane) {
  const PanePoint origin = ToPixels(0, 0), quarter = ToPixels(0.25, 0.25);
  const double across = quarter.x - origin.x, up = origin.y - quarter.y;  // pixels a quarter
  const auto nearLine = [](double quarters, double pixels) { return std::abs(quarters - std::round(quarters)) * pixels < 3; };
  std::size_t trace = 0;
  for (const PanePoint& pixel : LitPixels(pane)) {
    const double x = (pixel.x - origin.x) / across, y = (origin.y - pixel.y) / up;
    const bool onDiagonal = std::abs(std::abs(x) - std::abs(y)) * std::min(across, up) < 4;
    if (!nearLine(x, across) && !nearLine(y, up) && !onDiagonal) ++trace;
  }
  return trace;
}

// The row where the correlation meter's bar ends: of the rows its light
// blue covers, the one farthest from the meter's middle.
std::optional<int> BarEnd(cairo_surface_t* meter) {
  const int height = cairo_image_surface_get_height(meter);
  std::optional<int> top, bottom;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t rgb = platform::gui::testing::RgbAt(meter, 3, y);
    if (((rgb >> 16) & 0xFF) > 0x60 && ((rgb >> 8) & 0xFF) > 0xA0 && (rgb & 0xFF) > 0xC0) {
      if (!top) top = y;
      bottom = y;
    }
  }
  if (!top) return std::nullopt;
  return height / 2 - *top > *bottom - height / 2 ? top : bottom;
}

class XYScopeOnTheRig : public SonopticOnTheRig {
 protected:
  // The program opens on the XY tool with `settings` as the tool's own.
  void Seed(const std::string& settings) { StorePreferences(Whole("ActiveAnalysisView", "2") + settings); }
  // Waits until the Setup window has grown to the tool's width.
  bool WaitForToolWidth(::Window setup) {
    return events_.WaitUntil(
        [&] {
          frame_ = driver_.FrameOf(setup);
          return frame_.right - frame_.left == kToolWidth;
        },
        20s);
  }
  RECT PaneOnScreen() const { return Screen(kPane); }
  RECT MeterOnScreen() const { return Screen({kCorrelationLeft, kPane.top, kCorrelationLeft + 6, kPane.bottom}); }
  bool WaitForPane(const std::function<bool(cairo_surface_t*)>& shows, std::chrono::milliseconds within = 20s) {
    return driver_.WaitForScreen(PaneOnScreen(), shows, within);
  }
  // The bar's end as a share of the meter's height below its top.
  bool WaitForBarAt(double share, std::chrono::milliseconds within = 20s) {
    return driver_.WaitForScreen(
        MeterOnScreen(),
        [&](cairo_surface_t* meter) {
          const std::optional<int> end = BarEnd(meter);
          return end && std::abs(static_cast<double>(*end) / (kPane.bottom - kPane.top) - share) <= 0.02;
        },
        within);
  }
};

TEST_F(XYScopeOnTheRig, PhaseLockedSinesDrawTheirEllipseTheCorrelationAndPauseFreezes) {
  ASSERT_TRUE(driver_.Connected());
  // White points of full colour on a pane without grid or axis lines.
  Seed(Real("XYAxesBrightness", "0") + Whole("XYColorMode", "0") + Real("XYPersistenceDecay", "1"));
  Source("0", "sine 997 0.5");
  Source("1", "sine 997 0.5 -60");
  const ::Window setup = OpenSetup("xy.out");
  ASSERT_NE(setup, 0u) << ReadAll(rig_.Root() / "xy.out");
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 997, 1) && Near(line.frequency[1], 997, 1);
  })) << ReadAll(probe_);
  // The Setup window has grown to the tool's size by now.
  frame_ = driver_.FrameOf(setup);
  EXPECT_EQ(frame_.right - frame_.left, kToolWidth);

  // Input 2 60 degrees behind: the ellipse along the diagonal, correlation cos 60 = 0.5.
  const bool ellipse = WaitForPane([](cairo_surface_t* pane) { return ShowsEllipse(pane, -60); });
  Shoot(frame_, "xy-60-degrees");
  if (!ellipse) {
    cairo_surface_t* pane = driver_.Capture(PaneOnScreen());
    const FigureCheck check = CheckFigure(pane, -60);
    cairo_surface_destroy(pane);
    ADD_FAILURE() << "lit " << check.lit << ", astray " << check.astray << " (farthest " << check.farthest
                  << " px), extent x " << check.left << ".." << check.right << ", y " << check.top << ".."
                  << check.bottom;
  }
  EXPECT_TRUE(WaitForBarAt(0.25)) << "the correlation bar ends a quarter below the meter's top";

  // Paused, the figure stays while input 2 moves to 120 degrees behind
  // (the meter, still fed, shows the new correlation of -0.5).
  driver_.Click(At(kPanelLeft + 90 + 5, kPanelTop + 2 + 5));
  Source("1", "sine 997 0.5 -120");
  EXPECT_TRUE(WaitForBarAt(0.75)) << "the meter follows the inputs while paused";
  cairo_surface_t* paused = driver_.Capture(PaneOnScreen());
  EXPECT_TRUE(ShowsEllipse(paused, -60)) << "still the figure of 60 degrees";
  // A further second of audio changes nothing in the pane.
  const long seconds = ReadProbe(probe_).size();
  EXPECT_TRUE(events_.WaitUntil([&] { return static_cast<long>(ReadProbe(probe_).size()) > seconds + 1; }, 20s));
  cairo_surface_t* later = driver_.Capture(PaneOnScreen());
  EXPECT_EQ(platform::gui::testing::LargestChannelDifference(paused, later), 0) << "the paused figure stays";
  Shoot(frame_, "xy-paused");
  cairo_surface_destroy(paused);
  cairo_surface_destroy(later);

  // Resumed: the ellipse along the anti-diagonal.
  driver_.Click(At(kPanelLeft + 90 + 5, kPanelTop + 2 + 5));
  EXPECT_TRUE(WaitForPane([](cairo_surface_t* pane) { return ShowsEllipse(pane, -120); }));
  Shoot(frame_, "xy-120-degrees");
  Close(*program_, "xy.out");
}

// Settings changed by hand: Line, Grayscale, axes 50 %, persistence length
// 29000, decay 0.5, warp -0.25. The next start shows them all again.
TEST_F(XYScopeOnTheRig, SettingsChangedByHandComeBackWithTheNextStart) {
  ASSERT_TRUE(driver_.Connected());
  Seed("");
  Source("0", "sine 997 0.5");
  Source("1", "sine 997 0.5 -60");
  const ::Window setup = OpenSetup("xy.out");
  ASSERT_NE(setup, 0u) << ReadAll(rig_.Root() / "xy.out");
  ASSERT_TRUE(WaitForToolWidth(setup));
  const auto panel = [&](int x, int y) { return At(kPanelLeft + x, kPanelTop + y); };
  // Menu buttons (9 x 7) and fields (50 x 12) by their centres.
  ChooseRow(OpenMenuAt(panel(24, 21)), 0);  // Line
  ChooseRow(OpenMenuAt(panel(24, 36)), 0);  // Grayscale
  Drag(panel(77, 51), -50, 0);              // 1 % a pixel: 50 %
  Drag(panel(77, 191), -100, 0);            // 10 samples a pixel: 30000 - 1000
  Drag(panel(77, 206), 50, 0);              // 0.01 a pixel: 0.5
  Drag(panel(77, 221), -25, 0);             // -0.25
  const std::vector<RECT> areas{{kPanelLeft, kPanelTop, kPanelLeft + 119, kPanelTop + 235}};
  const std::vector<Shot> settings = ShootAreas(areas);
  // Each persistence change starts the trace anew: shot once it is drawn again.
  EXPECT_TRUE(WaitForPane([](cairo_surface_t* pane) { return TracePixels(pane) > 200; })) << "no trace in Line view";
  Shoot(frame_, "xy-set-by-hand");
  Close(*program_, "xy.out");
  const std::string preferences = ReadAll(PreferencesFile());
  for (const char* kept :
       {"<SINT name=\"XYViewMode\" value=\"0\"/>", "<SINT name=\"XYColorMode\" value=\"0\"/>",
        "<DBLE name=\"XYAxesBrightness\" value=\"0.5", "<SINT name=\"XYPersistenceLength\" value=\"29000\"/>",
        "<DBLE name=\"XYPersistenceDecay\" value=\"0.5", "<DBLE name=\"XYPersistenceWarp\" value=\"-0.25"}) {
    EXPECT_NE(preferences.find(kept), std::string::npos) << kept << "\n" << preferences;
    EXPECT_GT(preferences.find(kept), preferences.find(kGhostGroup)) << kept << " outside the device's group";
  }

  const ::Window again = OpenSetup("again.out");
  ASSERT_NE(again, 0u) << ReadAll(rig_.Root() / "again.out");
  ASSERT_TRUE(WaitForToolWidth(again));
  ExpectShownAgain(areas, settings, "xy-reopened");
  Shoot(frame_, "xy-reopened");
  Close(*program_, "again.out");
}

TEST_F(XYScopeOnTheRig, AHostileSettingsFileNeitherCrashesNorHangsTheProgram) {
  ASSERT_TRUE(driver_.Connected());
  Seed(Real("XYXMin", "1.5") + Real("XYXMax", "2.0") + Real("XYYMin", "0.25") + Real("XYYMax", "0.25") +
       Real("XYAxesBrightness", "nan") + Real("XYPersistenceDecay", "inf") + Real("XYPersistenceWarp", "1e300") +
       Whole("XYPersistenceLength", "-1") + Whole("XYViewMode", "9") + Whole("XYColorMode", "7") +
       Whole("XYHorizontalMode", "9"));
  Source("0", "sine 997 0.5");
  Source("1", "sine 997 0.5 -60");
  const ::Window setup = OpenSetup("hostile.out");
  ASSERT_NE(setup, 0u) << ReadAll(rig_.Root() / "hostile.out");
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[0], 997, 1); })) << ReadAll(probe_);
  frame_ = driver_.FrameOf(setup);
  // The program still answers: the tool is drawn, its plot black on the grey backdrop.
  EXPECT_TRUE(driver_.WaitForScreen(
      Screen({kPane.left - 60, kPane.top, kPane.left - 50, kPane.top + 10}),
      [](cairo_surface_t* backdrop) { return platform::gui::testing::RgbAt(backdrop, 5, 5) != 0; }, 20s));
  Shoot(frame_, "xy-hostile-settings");
  Close(*program_, "hostile.out");
  const std::string output = ReadAll(rig_.Root() / "hostile.out");
  for (const char* key : {"\"XYYMin\" and \"XYYMax\"", "\"XYAxesBrightness\"", "\"XYPersistenceDecay\"",
                          "\"XYPersistenceWarp\"", "\"XYPersistenceLength\""}) {
    EXPECT_NE(output.find(std::string(key) + " not applied"), std::string::npos) << key << "\n" << output;
  }
  EXPECT_EQ(output.find("\"XYXMin\" and \"XYXMax\" not applied"), std::string::npos) << "1.5..2.0 is a valid pair";
  EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
}

}  // namespace
