// The demo's window with its views as a real process on an X server of the
// test's own, driven through XTest as a user would, every screenshot kept in
// build/test/artifacts/gui: placed on the display with the program's icon,
// pixels as the headless render of the same state, a click turns the button
// and focuses it, typed keys show and Return arrives once, a drag with the
// pointer hidden moves the handle and puts the pointer back, the wheel
// counts, resting on a label shows its tooltip, a press pops the menu up and
// the choice shows, and Ctrl+W ends the program. One demo serves the suite,
// its cases in that order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/framework/demo/tests/DemoResources.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "testing/ChildProcess.h"
#include "testing/FolderEvents.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <cairo.h>

namespace {

using namespace std::chrono_literals;
using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr const char* kTitle = "Grandel demo - Setup";

// One demo for the whole suite: its cases run in order, each taking the
// window as the one before left it.
class ViewsDemoTest : public ::testing::Test {
 protected:
  // The X server, the root, the demo's output and its window.
  struct Session {
    XvfbServer server{kScreenWidth, kScreenHeight};
    platform::gui::testing::ScopedDisplay display{server};
    platform::ScopedTestRoot root;
    std::filesystem::path output = root.Path() / "demo.out";
    std::filesystem::path rendered = ArtifactFolder() / "views-demo-headless.png";
    FolderEvents events{root.Path()};
    XTestDriver driver;
    std::unique_ptr<tessaro_testing::ChildProcess> demo;
    ::Window window = 0;
    RECT frame{};
    int menuRow = 0;
  };

  // The headless render first, then the demo on the server, up and found.
  static void SetUpTestSuite() {
    session_ = new Session;
    if (!session_->server.Running() || !session_->driver.Connected()) return;
    grandel_demo_test::InstallDemoResources(session_->root.Path());
    {
      tessaro_testing::ChildProcess render(TESSARO_GRANDEL_DEMO, {"--render", session_->rendered.string()});
      if (render.Wait() != 0) return;
    }
    session_->demo = std::make_unique<tessaro_testing::ChildProcess>(TESSARO_GRANDEL_DEMO,
                                                                     std::vector<std::string>{}, session_->output);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session_->server.Running());
    ASSERT_TRUE(session_->driver.Connected());
    ASSERT_TRUE(session_->demo && session_->demo->Started());
    if (session_->window == 0) {
      ASSERT_TRUE(WaitForLine("ready", 20s)) << Output();
      session_->window = session_->driver.FindWindow(kTitle);
      ASSERT_NE(session_->window, 0u);
      session_->frame = session_->driver.FrameOf(session_->window);
      // The menu bar: the window's frame for 766 x 512 of content, less the content.
      RECT placement{0, 0, 766, 512};
      AdjustWindowRectEx(&placement, 0x00CA0000, TRUE, 0x00010000);
      session_->menuRow = static_cast<int>(placement.bottom - placement.top) - 512;
    }
  }

  std::string Output() const {
    std::ifstream file(session_->output);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  int Count(const std::string& line) const {
    const std::string text = Output();
    int count = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
  }
  // Waits for the demo to print the line (again, when it has printed it
  // `already` times before).
  bool WaitForLine(const std::string& line, std::chrono::milliseconds within = 5s, int already = 0) {
    return session_->events.WaitUntil([&] { return Count(line) > already; }, within);
  }
  void Shoot(const RECT& area, const std::string& name) {
    driver_.Sync();
    EXPECT_TRUE(driver_.CapturePng(area, ArtifactFolder() / ("views-demo-" + name + ".png"))) << name;
  }
  // Waits for the window to show what the test expects: the screen has no
  // change events, so it is looked at again every few milliseconds.
  template <typename Predicate>
  bool WaitForScreen(Predicate shows, std::chrono::milliseconds within = 3s) {
    return WaitForScreenArea(frame_, shows, within);
  }
  template <typename Predicate>
  bool WaitForScreenArea(const RECT& area, Predicate shows, std::chrono::milliseconds within = 3s) {
    return session_->events.WaitUntil(
        [&] {
          driver_.Sync();
          cairo_surface_t* screen = driver_.Capture(area);
          const bool done = shows(screen);
          cairo_surface_destroy(screen);
          return done;
        },
        within, 20ms);
  }
  // A point of the content area (below the menu bar) on the screen.
  POINT At(int x, int y) const { return {frame_.left + x, frame_.top + menuRow_ + y}; }

  static Session* session_;
  XTestDriver& driver_ = session_->driver;
  const RECT& frame_ = session_->frame;
  const int& menuRow_ = session_->menuRow;
};

ViewsDemoTest::Session* ViewsDemoTest::session_ = nullptr;

std::uint32_t PixelOf(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4, 4);
  return pixel & 0xFFFFFF;
}

POINT PointerPosition() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {-1, -1};
  ::Window rootWindow, child;
  int rootX = -1, rootY = -1, x, y;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &rootWindow, &child, &rootX, &rootY, &x, &y, &mask);
  XCloseDisplay(display);
  return {rootX, rootY};
}

TEST_F(ViewsDemoTest, TheDesktopShowsTheProgramsIcon) {
  cairo_surface_t* icon = driver_.IconOf(session_->window);
  ASSERT_NE(icon, nullptr);
  cairo_surface_t* iconFile = cairo_image_surface_create_from_png(
      (std::filesystem::path(GRANDEL_DEMO_RESOURCES) / "English.lproj/DemoIcon.png").c_str());
  EXPECT_LE(platform::gui::testing::LargestChannelDifference(icon, iconFile), 1);
  cairo_surface_write_to_png(icon, (ArtifactFolder() / "views-demo-icon.png").c_str());
  cairo_surface_destroy(iconFile);
  cairo_surface_destroy(icon);
}

TEST_F(ViewsDemoTest, ItIsPlacedCentredAFifthOfTheHeightUp) {
  RECT placement{0, 0, 766, 512};
  AdjustWindowRectEx(&placement, 0x00CA0000, TRUE, 0x00010000);
  const float wf = static_cast<float>(placement.right - placement.left);
  const float hf = static_cast<float>(placement.bottom - placement.top);
  EXPECT_EQ(frame_.left, static_cast<LONG>((kScreenWidth - wf) * 0.5f));
  EXPECT_EQ(frame_.top, static_cast<LONG>((kScreenHeight - hf) * 0.5f - 0.2f * kScreenHeight));
  EXPECT_EQ(frame_.right - frame_.left, 766);
  EXPECT_EQ(frame_.bottom - frame_.top, static_cast<LONG>(hf)) << "the content below the menu bar";
}

// Once the server has drawn what the demo sent before it printed "ready".
TEST_F(ViewsDemoTest, TheFirstPaintShowsWhatTheHeadlessRenderShows) {
  cairo_surface_t* headless = cairo_image_surface_create_from_png(session_->rendered.c_str());
  EXPECT_TRUE(WaitForScreen([&](cairo_surface_t* screen) {
    return platform::gui::testing::DifferingPixelShare(screen, headless, 2) <= 0.005;
  })) << "the first paint shows";
  driver_.Sync();
  cairo_surface_t* shot = driver_.Capture(frame_);
  cairo_surface_write_to_png(shot, (ArtifactFolder() / "views-demo-start.png").c_str());
  EXPECT_TRUE(platform::gui::testing::WriteDifferencePng(shot, headless, 2,
                                                         ArtifactFolder() / "views-demo-start-difference.png"));
  EXPECT_LE(platform::gui::testing::DifferingPixelShare(shot, headless, 2), 0.005);
  EXPECT_EQ(PixelOf(shot, 25, menuRow_ + 25), PixelOf(headless, 25, menuRow_ + 25));
  cairo_surface_destroy(headless);
  cairo_surface_destroy(shot);
}

TEST_F(ViewsDemoTest, AClickTurnsTheButtonAndGivesItTheKeyFocus) {
  driver_.Sync();
  cairo_surface_t* before = driver_.Capture(frame_);
  const std::uint32_t buttonBefore = PixelOf(before, 25, menuRow_ + 25);
  cairo_surface_destroy(before);
  driver_.Click(At(90, 38));
  ASSERT_TRUE(WaitForLine("button 1")) << Output();
  ASSERT_TRUE(WaitForLine("button focus")) << Output();
  EXPECT_TRUE(
      WaitForScreen([&](cairo_surface_t* screen) { return PixelOf(screen, 25, menuRow_ + 25) != buttonBefore; }));
  Shoot(frame_, "button");
}

// Return arrives once: the tooltip's case counts it again later.
TEST_F(ViewsDemoTest, TypedKeysShowInTheFieldAndReturnArrivesAsCode13) {
  driver_.Click(At(150, 90));
  ASSERT_TRUE(WaitForLine("button blur")) << Output();
  for (WORD key : {WORD('A'), WORD('B'), WORD(VK_RETURN)}) {
    driver_.KeyDown(key);
    driver_.KeyUp(key);
  }
  ASSERT_TRUE(WaitForLine("field ab")) << Output();
  ASSERT_TRUE(WaitForLine("key 13")) << Output();
  Shoot(frame_, "typed");
}

// The pointer is hidden during the drag and returns where it was pressed.
TEST_F(ViewsDemoTest, ADragMovesTheHandleByThePointersMovement) {
  const POINT handle = At(212, 38);
  driver_.MoveTo(handle);
  driver_.ButtonDown(1);
  // The pointer is hidden where the press found it: move only after that.
  ASSERT_TRUE(WaitForLine("handle grabbed")) << Output();
  driver_.MoveTo({handle.x + 30, handle.y + 14});
  driver_.Sync();
  driver_.ButtonUp(1);
  ASSERT_TRUE(WaitForLine("handle 230 40")) << Output();
  driver_.Sync();
  const POINT pointer = PointerPosition();
  EXPECT_EQ(pointer.x, handle.x);
  EXPECT_EQ(pointer.y, handle.y);
  Shoot(frame_, "dragged");
}

TEST_F(ViewsDemoTest, TheWheelCounts) {
  driver_.MoveTo(At(390, 38));
  driver_.Wheel(2);
  ASSERT_TRUE(WaitForLine("wheel 2")) << Output();
}

TEST_F(ViewsDemoTest, RestingOnALabelShowsItsTooltipWithinASecond) {
  driver_.MoveTo(At(390, 91));
  driver_.Sync();
  const auto rested = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLine("tooltip Input level in dBFS", 3s)) << Output();
  EXPECT_LE(std::chrono::steady_clock::now() - rested, 1s);
  const POINT tipArea = At(300, 60);
  Shoot({tipArea.x, tipArea.y, tipArea.x + 400, tipArea.y + 100}, "tooltip");
  EXPECT_EQ(Count("key 13"), 1) << "Return arrived once:\n" << Output();
}

TEST_F(ViewsDemoTest, APressPopsTheMenuUpAndTheChoiceShows) {
  const POINT below = At(500, 60);
  const RECT menuArea{below.x, below.y, below.x + 200, below.y + 100};
  const POINT buttonTopLeft = At(502, 22);
  const POINT buttonBottomRight = At(638, 54);
  const RECT buttonArea{buttonTopLeft.x, buttonTopLeft.y, buttonBottomRight.x, buttonBottomRight.y};
  cairo_surface_t* closed = driver_.Capture(menuArea);
  cairo_surface_t* unchosen = driver_.Capture(buttonArea);
  driver_.Click(At(570, 38));
  ASSERT_TRUE(WaitForLine("menu open")) << Output();
  EXPECT_TRUE(WaitForScreenArea(menuArea, [&](cairo_surface_t* now) {
    return platform::gui::testing::DifferingPixelShare(now, closed, 2) > 0.05;
  })) << "the pop-up shows";
  const ::Window popUp = driver_.FindWindow("Menu");
  ASSERT_NE(popUp, 0u);
  const RECT menuFrame = driver_.FrameOf(popUp);
  EXPECT_EQ(menuFrame.left, At(500, 56).x) << "below the button's left edge";
  EXPECT_EQ(menuFrame.top, At(500, 56).y) << "below the button's bottom edge";
  Shoot({frame_.left, frame_.top, std::max(frame_.right, menuFrame.right), std::max(frame_.bottom, menuFrame.bottom)},
        "menu");
  for (WORD key : {WORD(VK_DOWN), WORD(VK_DOWN), WORD(VK_RETURN)}) {
    driver_.KeyDown(key);
    driver_.KeyUp(key);
  }
  ASSERT_TRUE(WaitForLine("menu 2 Square")) << Output();
  // The choice is printed before the button repaints: the screen is waited on.
  EXPECT_TRUE(WaitForScreenArea(buttonArea, [&](cairo_surface_t* now) {
    return platform::gui::testing::DifferingPixelShare(now, unchosen, 2) > 0.02;
  })) << "the button shows the choice";
  cairo_surface_destroy(unchosen);
  cairo_surface_destroy(closed);
  Shoot(frame_, "menu-chosen");
}

TEST_F(ViewsDemoTest, CtrlWEndsTheProgram) {
  driver_.Chord({VK_CONTROL}, 'W');
  ASSERT_TRUE(WaitForLine("close")) << Output();
  EXPECT_EQ(session_->demo->Wait(), 0) << Output();
}

}  // namespace
