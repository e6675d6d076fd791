/*
 * Tests the application object's message loop, menu bar and accelerators in the headless window
 * system. TestApp is both the application and a command handler: its one menu item carries a
 * command and a key, and handling the command counts it and quits. In the key test the pressed key
 * comes to CommandWindow as WM_COMMAND, which looks the command up by its accelerator number and
 * sends it down the chain of command to the focused TestApp. The other tests post messages to the
 * thread's own queue first and then run the loop over them.
 */
#include "analyzer/framework/Application.h"

#include <gtest/gtest.h>

#include "analyzer/framework/RequestHandler.h"
#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Windows.h"
#include "platform/win32/Threads.h"

namespace Grandel {
namespace {

// Every test of this binary runs in the headless window system.
const bool kHeadless = (platform::gui::headless::Use(), true);

constexpr Command kClose{2, 2};

// An application with a File menu whose Close has the key W, and a window
// that routes commands as the framework's windows do.
class TestApp : public Application, public RequestHandler {
 public:
  TestApp() : Application(AppStartInfo{}) {
    file_.SetTitle(UString(u"File"));
    const std::int16_t close = file_.AppendItem(UString(u"Close"));
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    info.dwItemData = kClose.ItemData();
    // Items are numbered from 1 here, but SetMenuItemInfoW is asked by position, which counts from
    // 0: the first item, 1, is at position 0.
    SetMenuItemInfoW(file_.Get(), static_cast<UINT>(close - 1), TRUE, &info);
    file_.SetItemCommandKey(close, 'W');
  }
  // The menu bar outlives the application, as the last test checks, so it is emptied while
  // `file_`, destroyed after this body, still exists.
  ~TestApp() override { GetMenuBar().Clear(); }

  int GetMenuCount() override { return menuCount; }
  OSMenuHandle GetMenu(int) override { return file_; }
  void ActivationChanged(bool active) override { activations.push_back(active); }
  bool CanHandle(const Command& command) override { return command == kClose; }
  bool HandleCommand(const Command&) override {
    ++closes;
    Quit();
    return true;
  }

  int menuCount = 1;
  int closes = 0;
  std::vector<bool> activations;

 private:
  OSMenuHandle file_;
};

// A window procedure is a plain function with no fixture to write to, so the messages are kept in
// a global that SetUp empties.
std::vector<UINT> gWindowMessages;

LRESULT CommandWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  gWindowMessages.push_back(message);
  if (message == WM_COMMAND) {
    // For a WM_COMMAND the low word of wParam holds the accelerator's number; the high word only
    // tells where the command came from.
    const Command command = Application::Get()->CommandForAccelerator(LOWORD(wParam));
    if (ChainOfCommand::Instance().Dispatch(command)) {
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class Applications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    gWindowMessages.clear();
    // A window class name can be registered just once per process, while SetUp runs before each
    // test; the static keeps the first result for the later ones.
    static const bool registered = [] {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof(windowClass);
      windowClass.lpfnWndProc = CommandWindow;
      windowClass.lpszClassName = u"CommandWindow";
      return RegisterClassExW(&windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
  }
  void TearDown() override { ChainOfCommand::Instance().SetFocus(nullptr); }
};

TEST_F(Applications, AnAcceleratedKeyBecomesTheCommandAndNothingElse) {
  TestApp app;
  // Dispatch begins at the focus, so without this the command would find no handler, nothing would
  // call Quit and Run would not return.
  ChainOfCommand::Instance().SetFocus(&app);
  app.RebuildMenus();
  HWND window = CreateWindowExW(0, u"CommandWindow", u"App", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  SetMenu(window, MenuBarMenu());
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  platform::gui::headless::PressKey(VK_CONTROL);
  platform::gui::headless::TypeKey('W');
  platform::gui::headless::ReleaseKey(VK_CONTROL);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.closes, 1);
  // TranslateMessage would have posted a WM_CHAR for the key, so a count of zero shows that the
  // accelerator took it first.
  EXPECT_EQ(std::count(gWindowMessages.begin(), gWindowMessages.end(), WM_CHAR), 0) << "not translated";
  const MSG& last = Application::LastMessage();
  EXPECT_FALSE(last.message == WM_KEYDOWN && last.wParam == 'W') << "not dispatched";
  DestroyWindow(window);
}

TEST_F(Applications, ActivationChangesAreToldOnceAndOnlyWhenTheyChange) {
  TestApp app;
  // The expected list follows from an inactive start: 0 changes nothing, the first 1 gives true,
  // the second repeats it, and 2 gives false, since only 1 counts as active.
  for (WPARAM active : {0, 1, 1, 2}) {
    PostThreadMessageW(GetCurrentThreadId(), WM_ACTIVATEAPP, active, 0);
  }
  // The quit is delivered after the messages posted before it, so Run sees all four and then
  // returns.
  PostQuitMessage(0);
  app.Run();
  EXPECT_EQ(app.activations, (std::vector<bool>{true, false}));
  app.SetActive(false);
}

TEST_F(Applications, WithoutMenusTheBarIsEmptyAndHoldsTheFourFixedAccelerators) {
  TestApp app;
  app.menuCount = 0;
  app.RebuildMenus();
  EXPECT_EQ(GetMenuItemCount(MenuBarMenu()), 0);
  ASSERT_NE(app.GetMenuBar().Accelerators(), nullptr);
  EXPECT_EQ(app.GetMenuBar().Accelerators()->Count(), 4);
  EXPECT_EQ(app.CommandForAccelerator(2), (Command{1, 3}));
  // A number that no accelerator has gives the command {0, 0}.
  EXPECT_EQ(app.CommandForAccelerator(77), (Command{0, 0}));
}

TEST_F(Applications, RunForZeroHandlesNothing) {
  TestApp app;
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  app.RunFor(0);
  MSG message{};
  // The message is still in the queue, so RunFor did not take it out.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
}

TEST_F(Applications, AQuitEndsRunForAtOnceAndStaysForTheOuterLoop) {
  TestApp app;
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
  PostQuitMessage(5);
  // The minute is only an upper limit: the loop handles the posted message, meets the quit and
  // returns.
  app.RunFor(60'000);
  EXPECT_EQ(Application::LastMessage().message, static_cast<UINT>(WM_USER + 1));
  MSG message{};
  // GetMessageW answers FALSE only for WM_QUIT, so the quit and its code 5 are still there for an
  // outer loop.
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.wParam, 5u);
}

TEST_F(Applications, ASecondApplicationKeepsTheOneMenuBar) {
  HMENU bar = nullptr;
  {
    TestApp first;
    bar = MenuBarMenu();
    EXPECT_EQ(Application::Get(), &first);
  }
  // The first application must be gone before the second is made; the bar's handle is kept outside
  // the block to compare the two.
  EXPECT_EQ(Application::Get(), nullptr);
  TestApp second;
  EXPECT_EQ(MenuBarMenu(), bar);
  EXPECT_EQ(second.GetName(), ApplicationNameString());
}

}  // namespace
}  // namespace Grandel
