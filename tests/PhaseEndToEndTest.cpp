// The phase tool of the analysis program on the rig: two phase-locked sines
// light their spot at the phase between them, in the rectangular and the
// polar form, the correlation meter shows the cosine of that phase, a silent
// input leaves neither spot nor bar, noise draws a moving tangle of lines in
// the line view in both forms, and a hand-edited settings file with equal
// limits and a floor of 0 dB is taken safely.

#include <cairo.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/SonopticOnTheRig.h"

namespace {

using namespace std::chrono_literals;
using namespace sonoptic_testing;

constexpr int kPhaseTool = 3;
constexpr double kPi = 3.14159265358979323846;

// The phase tool at its first size: the plot 751 x 432 in the tool area,
// the correlation meter 3 px right of it, the panel on the right.
constexpr int kToolWidth = 1024;
constexpr int kToolHeight = 512;
constexpr RECT kPane{80, kToolAreaTop + 40, 80 + kToolWidth - 273, kToolAreaTop + 40 + kToolHeight - 80};
constexpr int kPaneWidth = kPane.right - kPane.left;
constexpr int kPaneHeight = kPane.bottom - kPane.top;
constexpr RECT kMeter{kPane.right + 3, kPane.top, kPane.right + 3 + 6, kPane.bottom};
constexpr int kPanelLeft = kToolWidth - 119 - 15;
constexpr int kPanelTop = kToolAreaTop + 10;
constexpr POINT kCoordinatesButton{kPanelLeft + 20 + 4, kPanelTop + 63 + 3};

// Bin 340 of the engine at 48 kHz, the loudest of a 997 Hz sine.
constexpr double kBinFrequency = 340 * 48000.0 / 16384;

struct Spot {
  int x = -1, y = -1;
  int brightness = 0;
};

int Brightness(std::uint32_t rgb) { return std::max({(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF}); }

// The pixels brighter than a sixteenth of full, as a share of the pane's
// rows from `firstRow` down.
double LitShare(cairo_surface_t* pane, int firstRow = 0) {
  const int width = cairo_image_surface_get_width(pane);
  const int height = cairo_image_surface_get_height(pane);
  int lit = 0;
  for (int y = firstRow; y < height; ++y) {
    for (int x = 0; x < width; ++x) lit += Brightness(platform::gui::testing::RgbAt(pane, x, y)) > 0x10 ? 1 : 0;
  }
  return static_cast<double>(lit) / (width * (height - firstRow));
}

Spot Brightest(cairo_surface_t* pane) {
  Spot best;
  for (int y = 0; y < cairo_image_surface_get_height(pane); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(pane); ++x) {
      const int brightness = Brightness(platform::gui::testing::RgbAt(pane, x, y));
      if (brightness > best.brightness) best = {x, y, brightness};
    }
  }
  return best;
}

// The pixel row of a frequency on the rectangular log axis 10 Hz .. 22050 Hz.
int RowOf(double hertz) {
  const double unit = (std::log10(hertz) - 1) / (std::log10(22050.0) - 1);
  return static_cast<int>(std::floor((1 - unit) * kPaneHeight));
}

// The column of a phase on the rectangular axis -2π .. 2π.
int ColumnOf(double radians) { return static_cast<int>(std::floor((radians / (4 * kPi) + 0.5) * kPaneWidth)); }

// A pixel of the polar log plot (both axes ±22050 Hz in decades) back in
// decades: the spot's angle clockwise from up and its radius.
struct Polar {
  double degreesFromUp, radius;
};
Polar PolarOf(const Spot& spot) {
  const double decades = 2 * std::log10(22050.0);
  const double x = ((spot.x + 0.5) / kPaneWidth - 0.5) * decades;
  const double y = (0.5 - (spot.y + 0.5) / kPaneHeight) * decades;
  return {std::atan2(x, y) * 180 / kPi, std::hypot(x, y)};
}

class PhaseOnTheRig : public ToolOnTheRig {
 protected:
  RECT PaneOnScreen() const { return Screen(kPane); }
  bool WaitForSpot(const std::function<bool(const Spot&)>& holds, std::chrono::milliseconds within = 20s) {
    return driver_.WaitForScreen(
        PaneOnScreen(), [&](cairo_surface_t* pane) { return holds(Brightest(pane)); }, within);
  }
  Spot SpotNow() {
    cairo_surface_t* pane = driver_.Capture(PaneOnScreen());
    const Spot spot = Brightest(pane);
    cairo_surface_destroy(pane);
    return spot;
  }
  // Opens the Setup window, `log` its output, and waits for the phase tool
  // to grow to its first size.
  bool OpenGrown(const std::string& log) {
    const ::Window window = OpenSetup(log);
    if (window == 0) {
      ADD_FAILURE() << "no Setup window\n" << ReadAll(rig_.Root() / log);
      return false;
    }
    if (WaitForToolWidth(window, kToolWidth)) return true;
    Shoot(frame_, "phase-not-grown");
    ADD_FAILURE() << frame_.right - frame_.left << "\n" << ReadAll(rig_.Root() / log);
    return false;
  }
  // White spots on a pane without grid or reference lines.
  void SeedPlainPlot(const std::function<void(Grandel::Preference&)>& more = {}) {
    Seed(kPhaseTool, [&](Grandel::Preference& group) {
      group.SetFloat(u"PhaseAxesBrightness", 0.0f);
      group.SetInt(u"PhaseColorMode", 0);
      if (more) more(group);
    });
  }
};

TEST_F(PhaseOnTheRig, SinesSixtyDegreesApartLightTheirPhaseInBothFormsAndSilenceNothing) {
  ASSERT_TRUE(driver_.Connected());
  SeedPlainPlot();
  Source("0", "sine 997 0.5");
  Source("1", "sine 997 0.5 -60");
  const std::string log = "phase.out";
  ASSERT_TRUE(OpenGrown(log));
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) {
    return Near(line.frequency[0], 997, 1) && Near(line.frequency[1], 997, 1);
  })) << ReadAll(probe_)
      << ReadAll(rig_.Root() / log);

  // Input 1 leads input 2 by π/3: the brightest spot on the 997 Hz row, at +π/3.
  const int row = RowOf(kBinFrequency);
  const int column = ColumnOf(kPi / 3);
  const bool placed = WaitForSpot([&](const Spot& spot) {
    return spot.brightness > 0x80 && std::abs(spot.x - column) <= 2 && std::abs(spot.y - row) <= 1;
  });
  Shoot(frame_, "phase-rectangular");
  if (!placed) {
    const Spot spot = SpotNow();
    ADD_FAILURE() << "brightest " << spot.brightness << " at (" << spot.x << ", " << spot.y << "), wanted (" << column
                  << ", " << row << ")";
  }
  EXPECT_TRUE(WaitForBarAt(Screen(kMeter), 0.25)) << "correlation cos 60 degrees = 0.5";

  // Polar, through the coordinates menu: 60 degrees clockwise from up, at log10(997) decades.
  // The menu opens under the pointer on the press; the release chooses the item it lands on.
  driver_.MoveTo(At(kCoordinatesButton.x, kCoordinatesButton.y));
  driver_.ButtonDown(1);
  const ::Window menu = driver_.FindWindow("Menu");
  ASSERT_NE(menu, 0u) << ReadAll(rig_.Root() / log);
  Shoot(RECT{frame_.left, frame_.top, frame_.right, frame_.bottom}, "phase-coordinates-menu");
  driver_.MoveTo(Row(driver_.FrameOf(menu), 1));
  driver_.ButtonUp(1);
  const bool polar = WaitForSpot([](const Spot& spot) {
    const Polar place = PolarOf(spot);
    return spot.brightness > 0x80 && std::abs(place.degreesFromUp - 60) <= 2 &&
           std::abs(place.radius - std::log10(kBinFrequency)) <= 0.05;
  });
  Shoot(frame_, "phase-polar");
  if (!polar) {
    const Spot spot = SpotNow();
    const Polar place = PolarOf(spot);
    ADD_FAILURE() << "brightest " << spot.brightness << " at (" << spot.x << ", " << spot.y
                  << "): " << place.degreesFromUp << " degrees from up, radius " << place.radius;
  }

  // Input 2 silent: every phase is not a number, so no spot, and no bar.
  Source("1", "silence");
  EXPECT_TRUE(WaitForSpot([](const Spot& spot) { return spot.brightness == 0; })) << SpotNow().brightness;
  EXPECT_TRUE(WaitForNoBar(Screen(kMeter)));
  Shoot(frame_, "phase-silent-input");
  Close(log);
  const std::string printed = ReadAll(rig_.Root() / log);
  EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("AddressSanitizer"), std::string::npos) << printed;
}

TEST_F(PhaseOnTheRig, NoiseDrawsAMovingTangleOfLinesInBothForms) {
  ASSERT_TRUE(driver_.Connected());
  SeedPlainPlot([](Grandel::Preference& group) { group.SetInt(u"PhaseViewMode", 0); });
  Source("0", "sine 997 0.5");
  Source("1", "noise 0.5");
  const std::string log = "line.out";
  ASSERT_TRUE(OpenGrown(log));
  // Noise against a sine: every bin but the sine's at a random phase and
  // far above the floor, so short steps between neighbouring bins draw
  // segments all over the pane, and each block draws others. A pane not
  // yet painted is lit all over. The rectangular form lights a thousandth
  // of the pane's lower half (low frequencies have few bins), the polar one
  // a tenth: the lower half tells that the pane shows the polar form.
  const auto tangled = [&](const char* form, double lowerHalf) {
    SCOPED_TRACE(form);
    double share = 0;
    double lower = 0;
    EXPECT_TRUE(driver_.WaitForScreen(
        PaneOnScreen(),
        [&](cairo_surface_t* pane) {
          share = LitShare(pane);
          lower = LitShare(pane, kPaneHeight / 2);
          return share > 0.02 && share < 0.6 && lower >= lowerHalf;
        },
        20s))
        << share << " " << lower;
    Shoot(frame_, std::string("phase-line-") + form);
    cairo_surface_t* before = driver_.Capture(PaneOnScreen());
    EXPECT_TRUE(driver_.WaitForScreen(
        PaneOnScreen(),
        [&](cairo_surface_t* now) { return platform::gui::testing::LargestChannelDifference(now, before) > 0x40; },
        10s))
        << "the lines do not move";
    cairo_surface_destroy(before);
  };
  tangled("rectangular", 0);
  driver_.MoveTo(At(kCoordinatesButton.x, kCoordinatesButton.y));
  driver_.ButtonDown(1);
  const ::Window menu = driver_.FindWindow("Menu");
  ASSERT_NE(menu, 0u) << ReadAll(rig_.Root() / log);
  driver_.MoveTo(Row(driver_.FrameOf(menu), 1));
  driver_.ButtonUp(1);
  tangled("polar", 0.02);
  Close(log);
  const std::string printed = ReadAll(rig_.Root() / log);
  EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("AddressSanitizer"), std::string::npos) << printed;
}

TEST_F(PhaseOnTheRig, EqualLimitsAreRefusedAndAFloorOfZeroDecibelsIsKept) {
  ASSERT_TRUE(driver_.Connected());
  SeedPlainPlot([](Grandel::Preference& group) {
    group.SetFloat(u"PhaseXMinRect", 1.0f);
    group.SetFloat(u"PhaseXMaxRect", 1.0f);
    group.SetFloat(u"PhaseYMinPolar", 500.0f);
    group.SetFloat(u"PhaseYMaxPolar", 500.0f);
    group.SetFloat(u"PhaseFilterFloor", 0.0f);
  });
  Source("0", "sine 997 0.5");
  Source("1", "sine 997 0.5 -60");
  const std::string log = "hostile.out";
  ASSERT_TRUE(OpenGrown(log));
  EXPECT_TRUE(WaitForProbe([](const ProbeLine& line) { return Near(line.frequency[1], 997, 1); })) << ReadAll(probe_);
  // The meter moves, so blocks arrive; the sine's bins lie below 0 dB and stay dark.
  EXPECT_TRUE(WaitForBarAt(Screen(kMeter), 0.25));
  EXPECT_FALSE(WaitForSpot([](const Spot& spot) { return spot.brightness > 0; }, 3s)) << SpotNow().brightness;
  Shoot(frame_, "phase-hostile-settings");
  Close(log);
  const std::string printed = ReadAll(rig_.Root() / log);
  for (const char* pair : {"\"PhaseXMinRect\" and \"PhaseXMaxRect\"", "\"PhaseYMinPolar\" and \"PhaseYMaxPolar\""}) {
    EXPECT_NE(printed.find(std::string(pair) + " not applied"), std::string::npos) << pair << "\n" << printed;
  }
  EXPECT_EQ(printed.find("\"PhaseFilterFloor\" not applied"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("AddressSanitizer"), std::string::npos) << printed;
}

}  // namespace
