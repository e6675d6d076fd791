#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "analyzer/framework/demo/tests/DemoProcess.h"
#include "analyzer/framework/demo/tests/DemoResources.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Menus.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/testing/XvfbServer.h"
#include "platform/win32/Threads.h"

namespace grandel_demo_test {
namespace {

using platform::gui::testing::ArtifactFolder;
using platform::gui::testing::XTestDriver;
using platform::gui::testing::XvfbServer;
using namespace std::chrono_literals;

// The reference renders of this process are headless; the demo draws on X.
const bool kHeadless = (platform::gui::headless::Use(), true);

// Each test: its own X server, the demo on it, and input as a user's.
class GrandelDemo : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> arguments = {}, std::vector<std::string> environment = {}) {
    ASSERT_TRUE(kHeadless);
    ASSERT_TRUE(server_.Running());
    InstallDemoResources(root_.Path());
    display_ = std::make_unique<platform::gui::testing::ScopedDisplay>(server_);
    driver_ = std::make_unique<XTestDriver>();
    ASSERT_TRUE(driver_->Connected());
    demo_ = std::make_unique<DemoProcess>(server_.Name(), arguments, environment);
    ASSERT_TRUE(demo_->WaitForLine("ready"));
    window_ = driver_->FindWindow("Grandel demo - Setup");
    ASSERT_NE(window_, 0u);
    frame_ = driver_->FrameOf(window_);
  }
  void TearDown() override {
    demo_.reset();
    driver_.reset();
    display_.reset();
  }

  // Clicks and waits for the open menu; answers its frame.
  RECT OpenMenuAt(POINT at) {
    driver_->Click(at);
    ::Window menu = driver_->FindWindow("Menu");
    EXPECT_NE(menu, 0u);
    return menu ? driver_->FrameOf(menu) : RECT{};
  }
  POINT InClient(int x, int y) const { return POINT{frame_.left + x, frame_.top + GetSystemMetrics(SM_CYMENU) + y}; }
  // The "Signal..." button, whose press pops up its menu.
  POINT SignalButton() const { return InClient(570, 38); }
  // The middle of a pop-up menu's row: rows of 22 start 3 pixels in.
  static POINT Row(const RECT& menu, int row) { return POINT{menu.left + 40, menu.top + 3 + row * 22 + 11}; }

  XvfbServer server_;
  platform::ScopedTestRoot root_;
  std::unique_ptr<platform::gui::testing::ScopedDisplay> display_;
  std::unique_ptr<XTestDriver> driver_;
  std::unique_ptr<DemoProcess> demo_;
  ::Window window_ = 0;
  RECT frame_{};
};

TEST_F(GrandelDemo, FileCloseQuitsWithinASecond) {
  Start();
  const RECT menu = OpenMenuAt(POINT{frame_.left + 15, frame_.top + 10});
  EXPECT_TRUE(driver_->CapturePng(menu, ArtifactFolder() / "demo-file-menu.png"));
  const RECT withBar{frame_.left, frame_.top, std::max(frame_.right, menu.right), std::max(frame_.bottom, menu.bottom)};
  EXPECT_TRUE(driver_->CapturePng(withBar, ArtifactFolder() / "demo-window-file-menu.png"));
  driver_->Click(Row(menu, 0));
  // Quitting is timed to the window's end on the display: the sanitizer's
  // leak scan after main returns is no part of the program's promptness.
  EXPECT_TRUE(driver_->WaitUntilGone(window_, 1s)) << "it quits within a second";
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

TEST_F(GrandelDemo, CtrlWQuits) {
  Start();
  driver_->Chord({VK_CONTROL}, 'W');
  EXPECT_TRUE(demo_->WaitForLine("close"));
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

TEST_F(GrandelDemo, TheSignalMenuKeepsItsCheckOnTheChosenItem) {
  Start();
  RECT menu = OpenMenuAt(SignalButton());
  driver_->Click(Row(menu, 1));
  ASSERT_TRUE(demo_->WaitForLine("menu 2 Square"));
  menu = OpenMenuAt(SignalButton());
  cairo_surface_t* shown = driver_->Capture(menu);
  cairo_surface_write_to_png(shown, (ArtifactFolder() / "demo-signal-menu.png").c_str());

  // The same menu drawn headless in this process, by the same layer.
  HMENU reference = CreatePopupMenu();
  AppendMenuW(reference, MF_STRING, 1, u"Sine");
  AppendMenuW(reference, MF_STRING | MF_CHECKED, 2, u"Square");
  AppendMenuW(reference, MF_STRING, 3, u"Noise");
  static cairo_surface_t* rendered = nullptr;
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    rendered = platform::gui::SnapshotWindow(GetTopWindow(nullptr));
    // No window of this process has the focus; the menu's loop takes the key all the same.
    PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  TrackPopupMenuEx(reference, TPM_RETURNCMD, 0, 0, nullptr, nullptr);
  ASSERT_NE(rendered, nullptr);
  EXPECT_LT(platform::gui::testing::DifferingPixelShare(shown, rendered, 48), 0.01)
      << "the check mark sits on Square, as in the headless render";
  cairo_surface_destroy(rendered);
  cairo_surface_destroy(shown);
  DestroyMenu(reference);
  driver_->Click(Row(menu, 1));
  driver_->Chord({VK_CONTROL}, 'W');
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

TEST_F(GrandelDemo, TheDesktopsCloseGivesWmCloseAndNoExit) {
  Start();
  driver_->RequestClose(window_);
  ASSERT_TRUE(demo_->WaitForLine("WM_CLOSE"));
  EXPECT_TRUE(demo_->Running());
  driver_->Chord({VK_CONTROL}, 'W');
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

TEST_F(GrandelDemo, ASecondWarningFromATimerAnswersTwoAndEnterAnswersTheFirst) {
  Start({"--warn"});
  ASSERT_TRUE(demo_->WaitForLine("second warning answered 2"));
  ::Window box = driver_->FindWindow("Warning");
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(driver_->CapturePng(driver_->FrameOf(box), ArtifactFolder() / "demo-warning.png"));
  driver_->KeyDown(VK_RETURN);
  driver_->KeyUp(VK_RETURN);
  ASSERT_TRUE(demo_->WaitForLine("warning answered 1"));
  driver_->Chord({VK_CONTROL}, 'W');
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

TEST_F(GrandelDemo, AWorkersTimerTicksOnTheMainThread) {
  Start();
  EXPECT_TRUE(demo_->WaitForLine("tick on the main thread"));
  driver_->Chord({VK_CONTROL}, 'W');
  EXPECT_EQ(demo_->WaitForExit(30s), 0);
}

}  // namespace
}  // namespace grandel_demo_test
