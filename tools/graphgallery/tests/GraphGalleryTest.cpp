// The gallery as a real process on an X server of the test's own, driven
// through XTest as a user would, every screenshot kept in
// build/test/artifacts/gui: EQ handles dragged singly, along one axis and as
// a group grabbed on the vertical axis after a rubber band past the pane's
// edge, numeric fields changed by a drag with the pointer hidden, by the wheel
// and by a double-click, check boxes pressed on their boxes and labels, the
// menu button, and the pause button blinking. The scope pane shows its zeroed
// bitmap black on the grey gallery, and its grid line at 200.5 lights column
// 200 alone. One gallery serves the suite, its cases in that order.

#include <gtest/gtest.h>

// First: the gallery's layout, before Xlib's macros arrive.
#include "tools/graphgallery/Gallery.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"
#include "testing/OutputLines.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <cairo.h>

namespace {

using namespace std::chrono_literals;
using graphgallery::Layout;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::RgbAt;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr std::uint32_t kBlack = 0x000000;
// The gallery's grey, 0.27 of full scale.
constexpr std::uint32_t kGrey = 0x444444;

// A frequency and gain's place in the spectrum pane (log 20 Hz to 20 kHz,
// -20 to +20 dB).
Point SpectrumPixel(float hertz, float decibels) {
  const float unit = (std::log10(hertz) - std::log10(20.0f)) / 3.0f;
  return {Layout::kSpectrum.x + unit * Layout::kSpectrum.width,
          Layout::kSpectrum.y + (1 - (decibels + 20) / 40) * Layout::kSpectrum.height};
}

// A value pair's place in the XY pane (-1 to 1 both ways).
Point XYPixel(float x, float y) {
  return {Layout::kXY.x + (x + 1) / 2 * Layout::kXY.width, Layout::kXY.y + (1 - (y + 1) / 2) * Layout::kXY.height};
}

Point Centre(const Rect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

// The positions of a pane's "up" line: "<pane> up <selected> x,y ...".
struct PaneState {
  int selected = -1;
  std::vector<Point> handles;
};

// How long a case waits for the gallery to answer before it fails: only a
// gallery that is stuck takes this long, a machine busy with other tests does not.
constexpr std::chrono::seconds kPatience{30};

// One gallery for the whole suite: its cases run in order, each taking the
// window as the one before left it.
class GraphGalleryTest : public ::testing::Test {
 protected:
  // The X server, the root, the gallery's output and its window.
  struct Session {
    XvfbServer server{kScreenWidth, kScreenHeight};
    platform::gui::testing::ScopedDisplay display{server};
    platform::ScopedTestRoot root;
    FolderEvents events{root.Path()};
    OutputLines output{root.Path() / "gallery.out", events};
    XTestDriver driver;
    std::filesystem::path headless = ArtifactFolder() / "graphgallery-headless.png";
    bool rendered = false;
    std::unique_ptr<tessaro_testing::ChildProcess> gallery;
    RECT frame{};
    int menuRow = 0;
    std::map<std::string, std::size_t> releasesSeen;
    // The spectrum pane as its last release left it.
    std::optional<PaneState> spectrum;
  };

  // The headless render first, then the gallery on the server.
  static void SetUpTestSuite() {
    session_ = new Session;
    if (!session_->server.Running() || !session_->driver.Connected()) return;
    tessaro_testing::ChildProcess render(TESSARO_GRAPHGALLERY, {"--screenshot", session_->headless.string()});
    session_->rendered = render.Wait() == 0;
    session_->gallery = std::make_unique<tessaro_testing::ChildProcess>(
        TESSARO_GRAPHGALLERY, std::vector<std::string>{}, session_->output.Path());
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  // The window, found once the gallery is up.
  void SetUp() override {
    ASSERT_TRUE(session_->server.Running());
    ASSERT_TRUE(session_->driver.Connected());
    ASSERT_TRUE(session_->rendered);
    ASSERT_TRUE(session_->gallery && session_->gallery->Started());
    if (session_->frame.right != 0) return;
    ASSERT_TRUE(WaitForLine("ready")) << Output();
    const ::Window window = driver_.FindWindow("Graph gallery");
    ASSERT_NE(window, 0u);
    session_->frame = driver_.FrameOf(window);
    RECT placement{0, 0, static_cast<LONG>(Layout::kWidth), static_cast<LONG>(Layout::kHeight)};
    AdjustWindowRectEx(&placement, 0x00CA0000, TRUE, 0x00010000);
    session_->menuRow = static_cast<int>(placement.bottom - placement.top) - static_cast<int>(Layout::kHeight);
  }

  std::string Output() const { return output_.Text(); }
  int Count(const std::string& line) const { return output_.Count(line); }
  bool WaitForLine(const std::string& line, int already = 0, std::chrono::milliseconds within = kPatience) {
    return output_.WaitFor(line, already, within);
  }
  // Waits for the pane's next "up" line and reads it.
  std::optional<PaneState> WaitForRelease(const std::string& pane) {
    const std::string prefix = pane + " up ";
    auto lines = [&] {
      std::vector<std::string> found;
      std::istringstream text(Output());
      for (std::string line; std::getline(text, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
      }
      return found;
    };
    const std::size_t before = releasesSeen_[pane];
    if (!events_.WaitUntil([&] { return lines().size() > before; }, kPatience)) return std::nullopt;
    const std::vector<std::string> found = lines();
    releasesSeen_[pane] = found.size();
    std::istringstream fields(found[before].substr(prefix.size()));
    PaneState state;
    fields >> state.selected;
    for (std::string pair; fields >> pair;) {
      const std::size_t comma = pair.find(',');
      state.handles.push_back({std::stof(pair.substr(0, comma)), std::stof(pair.substr(comma + 1))});
    }
    return state;
  }

  POINT At(float x, float y) const {
    return {frame_.left + static_cast<LONG>(std::lround(x)), frame_.top + menuRow_ + static_cast<LONG>(std::lround(y))};
  }
  POINT At(const Point& point) const { return At(point.x, point.y); }
  RECT AreaOf(const Rect& rect) const {
    const POINT topLeft = At(rect.x, rect.y);
    return {topLeft.x, topLeft.y, topLeft.x + static_cast<LONG>(rect.width),
            topLeft.y + static_cast<LONG>(rect.height)};
  }
  void Shoot(const std::string& name) {
    driver_.Sync();
    EXPECT_TRUE(driver_.CapturePng(frame_, ArtifactFolder() / ("graphgallery-" + name + ".png"))) << name;
  }
  // A press on the pane at `from`, a move to `to` once the pane has the
  // press, a release once it has the move.
  void Drag(const std::string& pane, const Point& from, const Point& to, std::initializer_list<WORD> keys = {}) {
    const int downs = Count(pane + " down");
    const int drags = Count(pane + " dragged");
    for (WORD key : keys) driver_.KeyDown(key);
    driver_.MoveTo(At(from));
    driver_.ButtonDown(1);
    EXPECT_TRUE(WaitForLine(pane + " down", downs)) << Output();
    driver_.MoveTo(At(to));
    EXPECT_TRUE(events_.WaitUntil(
        [&] {
          driver_.Sync();
          return Count(pane + " dragged") > drags;
        },
        kPatience))
        << Output();
    driver_.ButtonUp(1);
    for (WORD key : keys) driver_.KeyUp(key);
    driver_.Sync();
  }
  bool WaitForScreen(const RECT& area, const std::function<bool(cairo_surface_t*)>& shows,
                     std::chrono::milliseconds within = kPatience) {
    return driver_.WaitForScreen(area, shows, within);
  }

  // Waits for the spectrum pane's next release and keeps it.
  bool SpectrumReleased() {
    session_->spectrum = WaitForRelease("spectrum");
    return session_->spectrum.has_value();
  }

  static Session* session_;
  FolderEvents& events_ = session_->events;
  OutputLines& output_ = session_->output;
  XTestDriver& driver_ = session_->driver;
  const RECT& frame_ = session_->frame;
  const int& menuRow_ = session_->menuRow;
  std::map<std::string, std::size_t>& releasesSeen_ = session_->releasesSeen;
};

GraphGalleryTest::Session* GraphGalleryTest::session_ = nullptr;

// Its grid line at 200.5 lights column 200 of the pane and neither
// neighbour, on the screen as in the headless render.
TEST_F(GraphGalleryTest, TheScopePaneStartsBlackOnTheGalleryGrey) {
  // The scope pane's bitmap starts zeroed: black, on the gallery's grey; its
  // grid line at 200.5 lights column 200 of the pane and neither neighbour.
  const Rect& scope = Layout::kScope;
  const int row = static_cast<int>(scope.y) + menuRow_ + 5;
  const int left = static_cast<int>(scope.x);
  EXPECT_TRUE(WaitForScreen(frame_, [&](cairo_surface_t* screen) {
    return RgbAt(screen, left + 5, row) == kBlack && RgbAt(screen, left - 5, row) == kGrey;
  })) << "the first paint shows";
  Shoot("start");
  auto checkScope = [&](cairo_surface_t* image, const std::string& name) {
    // Where the pane begins on this row: the first pixel that is not grey.
    int edge = left - 5;
    while (edge < left + 5 && RgbAt(image, edge, row) == kGrey) ++edge;
    EXPECT_LE(std::abs(edge - left), 1) << name << ": the pane's left edge";
    EXPECT_EQ(RgbAt(image, edge, row), kBlack) << name;
    EXPECT_EQ(RgbAt(image, edge + 5, row), kBlack) << name;
    EXPECT_EQ(RgbAt(image, edge - 1, row), kGrey) << name;
    EXPECT_EQ(RgbAt(image, edge + 200, row), 0x727272u) << name << ": grey 0.45 written into the bitmap";
    EXPECT_EQ(RgbAt(image, edge + 199, row), kBlack) << name;
    EXPECT_EQ(RgbAt(image, edge + 201, row), kBlack) << name;
  };
  {
    cairo_surface_t* screen = driver_.Capture(frame_);
    checkScope(screen, "screen");
    cairo_surface_destroy(screen);
    cairo_surface_t* render = cairo_image_surface_create_from_png(session_->headless.c_str());
    checkScope(render, "headless");
    cairo_surface_destroy(render);
  }
}

// Band 3 from 1 kHz, -8 dB to 2 kHz, 0 dB; selected alone, its bandwidth
// bars show around it.
TEST_F(GraphGalleryTest, ABandHandleDraggedAloneShowsItsBandwidthBars) {
  Drag("spectrum", SpectrumPixel(1000, -8), SpectrumPixel(2000, 0));
  ASSERT_TRUE(SpectrumReleased()) << Output();
  const std::optional<PaneState>& spectrum = session_->spectrum;
  EXPECT_EQ(spectrum->selected, 1);
  ASSERT_EQ(spectrum->handles.size(), 9u) << "two bars, seven bands";
  const Point band3 = spectrum->handles[2 + 3];
  EXPECT_NEAR(std::log2(band3.x / 2000), 0, 0.02) << band3.x;
  EXPECT_NEAR(band3.y, 0, 0.5);
  const Point lowerBar = spectrum->handles[0];
  const Point upperBar = spectrum->handles[1];
  EXPECT_NEAR(std::log2(band3.x / lowerBar.x), std::log2(upperBar.x / band3.x), 0.01) << "symmetric";
  EXPECT_NEAR(std::log2(upperBar.x / lowerBar.x), 3.01 - 1.5 + 0.2, 0.01) << "the band's width of 1.5";
  Shoot("band-dragged");
}

TEST_F(GraphGalleryTest, WithCtrlAHandleMovesOnlyAcrossWithShiftOnlyUpAndDown) {
  ASSERT_TRUE(session_->spectrum) << "the band dragged before";
  const std::optional<PaneState>& spectrum = session_->spectrum;
  const Point band3 = spectrum->handles[2 + 3];
  Drag("spectrum", SpectrumPixel(band3.x, band3.y), SpectrumPixel(4000, 6), {VK_CONTROL});
  ASSERT_TRUE(SpectrumReleased()) << Output();
  EXPECT_NEAR(std::log2(spectrum->handles[5].x / 4000), 0, 0.02);
  EXPECT_EQ(spectrum->handles[5].y, band3.y);
  const float across = spectrum->handles[5].x;
  Drag("spectrum", SpectrumPixel(across, band3.y), SpectrumPixel(8000, 6), {VK_SHIFT});
  ASSERT_TRUE(SpectrumReleased()) << Output();
  EXPECT_EQ(spectrum->handles[5].x, across);
  EXPECT_NEAR(spectrum->handles[5].y, 6, 0.5);
}

// Both bars stay symmetric around the band.
TEST_F(GraphGalleryTest, ABandwidthBarDraggedOutWidensTheBand) {
  ASSERT_TRUE(session_->spectrum) << "the band dragged before";
  const std::optional<PaneState>& spectrum = session_->spectrum;
  const float lowerBefore = spectrum->handles[0].x;
  Drag("spectrum", {SpectrumPixel(lowerBefore, 0).x - 1, Layout::kSpectrum.y + 20},
       {SpectrumPixel(lowerBefore / 1.5f, 0).x - 1, Layout::kSpectrum.y + 20});
  ASSERT_TRUE(SpectrumReleased()) << Output();
  EXPECT_LT(spectrum->handles[0].x, lowerBefore * 0.8f);
  EXPECT_NEAR(std::log2(spectrum->handles[5].x / spectrum->handles[0].x),
              std::log2(spectrum->handles[1].x / spectrum->handles[5].x), 0.01);
  Shoot("bandwidth");
}

// A rubber band from inside the XY pane past its corner selects all three
// markers; the group is then dragged by the one on the vertical axis, and
// the others keep their distances from it.
TEST_F(GraphGalleryTest, ARubberBandSelectsTheMarkersAndTheGroupMovesTogether) {
  Drag("xy", {Layout::kXY.x + 3, Layout::kXY.y + 3}, {Layout::kXY.x + Layout::kXY.width + 40, Layout::kXY.y + 230});
  std::optional<PaneState> xy = WaitForRelease("xy");
  ASSERT_TRUE(xy) << Output();
  EXPECT_EQ(xy->selected, 3);
  ASSERT_EQ(xy->handles.size(), 3u);
  EXPECT_EQ(xy->handles[0].x, 0);
  Shoot("rubber-band");
  Drag("xy", XYPixel(0, 0.5f), XYPixel(0.3f, 0.3f));
  const std::vector<Point> before = xy->handles;
  xy = WaitForRelease("xy");
  ASSERT_TRUE(xy) << Output();
  EXPECT_EQ(xy->selected, 3);
  const float dx = xy->handles[0].x - before[0].x;
  const float dy = xy->handles[0].y - before[0].y;
  EXPECT_NEAR(dx, 0.3f, 0.02f);
  EXPECT_NEAR(dy, -0.2f, 0.02f);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(xy->handles[i].x)) << i;
    EXPECT_NEAR(xy->handles[i].x - before[i].x, dx, 0.002f) << i;
    EXPECT_NEAR(xy->handles[i].y - before[i].y, dy, 0.002f) << i;
  }
  Shoot("group-dragged");
}

// The value changes by the movement; the pointer returns where it was pressed.
TEST_F(GraphGalleryTest, ADragOnAFieldHidesThePointerAndPutsItBack) {
  const POINT level = At(Centre(Layout::kLevelField));
  driver_.MoveTo(level);
  driver_.ButtonDown(1);
  ASSERT_TRUE(WaitForLine("field Level grabbed")) << Output();
  driver_.MoveTo({level.x + 30, level.y});
  driver_.Sync();
  driver_.ButtonUp(1);
  ASSERT_TRUE(WaitForLine("field Level released")) << Output();
  EXPECT_TRUE(WaitForLine("field Level 0.550")) << Output();
  driver_.Sync();
  const POINT pointer = driver_.PointerPosition();
  EXPECT_EQ(pointer.x, level.x);
  EXPECT_EQ(pointer.y, level.y);
}

TEST_F(GraphGalleryTest, TheWheelStepsAFieldToTheNextWholeNumberAndADoubleClickResets) {
  const RECT zoomArea = AreaOf(Layout::kZoomField);
  cairo_surface_t* zoomBefore = driver_.Capture(zoomArea);
  driver_.MoveTo(At(Centre(Layout::kZoomField)));
  driver_.Wheel(1);
  EXPECT_TRUE(WaitForLine("field Zoom 2.000")) << Output();
  EXPECT_TRUE(WaitForScreen(zoomArea, [&](cairo_surface_t* now) {
    return platform::gui::testing::DifferingPixelShare(now, zoomBefore, 2) > 0.02;
  })) << "the field shows its new value";
  cairo_surface_destroy(zoomBefore);
  driver_.MoveTo(At(Centre(Layout::kHoldoffField)));
  driver_.Wheel(1);
  EXPECT_TRUE(WaitForLine("field Holdoff 1.000")) << Output();
  driver_.Click(At(Centre(Layout::kHoldoffField)));
  driver_.Click(At(Centre(Layout::kHoldoffField)));
  EXPECT_TRUE(WaitForLine("field Holdoff 0.010")) << Output();
  Shoot("fields");
}

// Check boxes pressed on the box and on the label; the menu button is
// pressed (3) and falls back (0).
TEST_F(GraphGalleryTest, CheckBoxesAndTheMenuButtonAnswerPresses) {
  const Point right{Layout::kCheckBoxes.x + Layout::kCheckBoxStep + 5, Layout::kCheckBoxes.y + 5};
  driver_.Click(At(right));
  EXPECT_TRUE(WaitForLine("button Right 3")) << Output();
  EXPECT_TRUE(WaitForLine("button Right 1")) << Output();
  driver_.Click(At(right.x + Layout::kCheckBoxStep + 20, right.y));
  EXPECT_TRUE(WaitForLine("button Pos 3")) << Output();
  EXPECT_TRUE(WaitForLine("button Pos 1")) << Output();
  driver_.Click(At(Layout::kCheckBoxes.x + 5, Layout::kCheckBoxes.y + 5));
  EXPECT_TRUE(WaitForLine("button Left 2")) << Output();
  EXPECT_TRUE(WaitForLine("button Left 0")) << Output();

  driver_.Click(At(Layout::kMenuButton.x + 4, Layout::kMenuButton.y + 3));
  EXPECT_TRUE(WaitForLine("menu 3")) << Output();
  EXPECT_TRUE(WaitForLine("menu 0")) << Output();
  Shoot("buttons");
}

// On, the pause button is hidden and shown again in turn (every second: its
// own test counts the second on the test clock).
TEST_F(GraphGalleryTest, ThePauseButtonOnceOnIsHiddenAndShownAgain) {
  const Rect pauseRect{Layout::kPauseButton.x, Layout::kPauseButton.y, 10, 10};
  auto hidden = [](cairo_surface_t* screen) {
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        if (RgbAt(screen, x, y) != kBlack) return false;
      }
    }
    return true;
  };
  driver_.Click(At(Centre(pauseRect)));
  ASSERT_TRUE(WaitForLine("pause 3")) << Output();
  ASSERT_TRUE(WaitForLine("pause 1")) << Output();
  const RECT pauseArea = AreaOf(pauseRect);
  ASSERT_TRUE(WaitForScreen(pauseArea, hidden)) << "hidden";
  Shoot("pause-hidden");
  ASSERT_TRUE(WaitForScreen(pauseArea, [&](cairo_surface_t* screen) { return !hidden(screen); })) << "shown again";
  Shoot("pause-shown");
  driver_.Click(At(Centre(pauseRect)));
  ASSERT_TRUE(WaitForLine("pause 0")) << Output();
}

TEST_F(GraphGalleryTest, CtrlWEndsTheProgram) {
  driver_.KeyDown(VK_CONTROL);
  driver_.KeyDown('W');
  driver_.Sync();
  std::optional<int> exitCode;
  events_.WaitUntil([&] { return (exitCode = session_->gallery->ExitCodeIfEnded()).has_value(); }, kPatience, 20ms);
  driver_.KeyUp('W');
  driver_.KeyUp(VK_CONTROL);
  EXPECT_EQ(exitCode, 0) << Output();
  std::ofstream(ArtifactFolder() / "graphgallery-events.txt") << Output();
}

}  // namespace
