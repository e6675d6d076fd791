// Windows: styles from flags, placement on the displays, closing, minimising
// and restoring, and keys no view claims.

#include "analyzer/framework/Window.h"

#include "analyzer/framework/MenuHandle.h"
#include "analyzer/framework/RequestHandler.h"
#include "analyzer/framework/tests/ViewTesting.h"
#include "platform/gui/Input.h"
#include "platform/gui/Menus.h"

namespace Grandel {
namespace {

// Keeps what the window reports to its client. Being told of a close does nothing more here, so
// the window stays open until the test destroys it.
class RecordingClient : public Window::WindowEventClient {
 public:
  void WindowClosedNotification(Window*) override { ++closes; }
  void WindowKeyDown(UString text, int, int code) override { keys.push_back({text, code}); }
  void WindowActivationChanged(Window*, bool active) override { activations.push_back(active); }
  int closes = 0;
  std::vector<std::pair<UString, int>> keys;
  std::vector<bool> activations;
};

// The flags combine. Flag 4 adds 0x00020000 and flag 2 adds 0x00040000, so 6 turns 0x00C80000 into
// 0x00CE0000. Flag 1 drops the base style and cancels flag 4, as 0x05 shows, but not flag 2, as
// 0x03 shows. Flag 8 touches only the extended style.
TEST(WindowStyleTest, FlagsGiveStylesAndExtendedStyles) {
  struct Case {
    unsigned flags;
    DWORD style;
    DWORD exStyle;
  };
  const Case cases[] = {
      {0x00, 0x00C80000, 0x00010000}, {0x04, 0x00CA0000, 0x00010000}, {0x01, 0x00000000, 0x00010000},
      {0x05, 0x00000000, 0x00010000}, {0x06, 0x00CE0000, 0x00010000}, {0x08, 0x00C80000, 0x00010008},
      {0x03, 0x00040000, 0x00010000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowStyleForFlags(c.flags), c.style) << c.flags;
    EXPECT_EQ(WindowExStyleForFlags(c.flags), c.exStyle) << c.flags;
  }
}

// The right and bottom edges are fitted first, then the left and top, which therefore win when a
// frame is too large. At the right edge, 1920 - 800 = 1120. For the tall frame, 1080 - 1200 =
// -120, which the top then raises to 0. A frame whose centre is on no display goes to the first
// one listed.
TEST(WindowPlacementTest, FramesAreKeptInsideTheDisplayHoldingTheirCentre) {
  const std::vector<Rect> displays{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
  struct Case {
    const char* what;
    Rect frame;
    Rect placed;
  };
  const Case cases[] = {
      {"inside stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"beyond the right edge", {1500, 100, 800, 600}, {1120, 100, 800, 600}},
      {"wider than the display", {100, 100, 2000, 600}, {0, 100, 2000, 600}},
      {"below the bottom, then the top wins", {100, 900, 800, 1200}, {100, 0, 800, 1200}},
      {"on the left display", {-1000, 800, 600, 400}, {-1000, 624, 600, 400}},
      {"centre on no display", {-3000, -3000, 400, 300}, {0, 0, 400, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepInside(c.frame, displays), c.placed) << c.what;
  // Without displays there is nothing to fit into, so the frame comes back unchanged.
  EXPECT_EQ(KeepInside({5, 5, 10, 10}, {}), (Rect{5, 5, 10, 10}));
}

// The headless system is in use before a test creates its window. The client is a member and the
// windows are locals of the tests, so the client outlives each window that points to it.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() { platform::gui::headless::Use(); }
  UsesGdiPlus gdiplus_;
  RecordingClient client_;
};

TEST_F(WindowTest, TheSetupWindowIsCentredAFifthUpOnThePrimaryDisplay) {
  platform::gui::headless::SetDisplays({{"primary", {0, 0, 1920, 1080}, true}});
  Window window(&client_, u"Grandel demo - Setup", 766, 512, 4, nullptr);
  RECT frameForContent{0, 0, 766, 512};
  // Works out the outer frame for the wanted content, using the styles that flag 4 gives and room
  // for a menu bar.
  AdjustWindowRectEx(&frameForContent, 0x00CA0000, TRUE, 0x00010000);
  const LONG wf = frameForContent.right - frameForContent.left;
  const LONG hf = frameForContent.bottom - frameForContent.top;
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(window.Handle(), &frame));
  EXPECT_EQ(frame.left, (1920 - wf) / 2);
  // Centred first, then raised by 216, a fifth of the display's 1080. The cast drops any half
  // pixel.
  EXPECT_EQ(frame.top, static_cast<LONG>((1080 - hf) * 0.5f - 216));
  RECT client{};
  GetClientRect(window.Handle(), &client);
  EXPECT_EQ(client.right - client.left, 766);
  EXPECT_EQ(window.Root().GetSize(), (Size{766, 512}));
}

// At x = 1800 the frame would run past 1920, so it is moved left until its right edge meets the
// display's.
TEST_F(WindowTest, SetPositionKeepsTheFrameOnItsDisplay) {
  platform::gui::headless::SetDisplays({{"primary", {0, 0, 1920, 1080}, true}});
  Window window(&client_, u"placed", 400, 300, 4, nullptr);
  window.SetPosition({1800, 100});
  RECT frame{};
  GetWindowRect(window.Handle(), &frame);
  EXPECT_EQ(frame.right, 1920);
}

// WM_CLOSE must not fall through to the default handling, which would destroy the window while its
// owner still holds it.
TEST_F(WindowTest, CloseOnlyTellsTheClient) {
  Window window(&client_, u"closing", 200, 100, 4, nullptr);
  SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(client_.closes, 1);
  EXPECT_TRUE(IsWindow(window.Handle()));
}

TEST_F(WindowTest, RestoringAfterMinimisingGivesTheContentSizeBack) {
  Window window(&client_, u"restoring", 300, 200, 6, nullptr);
  SendMessageW(window.Handle(), WM_SIZE, SIZE_MINIMIZED, 0);
  // A size that arrives while the window counts as minimised must not replace the remembered
  // content size: restoring has to bring back 300 by 200, not keep 500 by 500.
  SetWindowPos(window.Handle(), nullptr, 0, 0, 500, 500, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageW(window.Handle(), WM_SIZE, SIZE_RESTORED, 0);
  RECT client{};
  GetClientRect(window.Handle(), &client);
  EXPECT_EQ(client.right - client.left, 300);
  EXPECT_EQ(window.Root().GetSize(), (Size{300, 200}));
}

TEST_F(WindowTest, AKeyNoViewClaimsReachesTheClient) {
  Window window(&client_, u"keys", 200, 100, 4, nullptr);
  // Sent straight to the root's window, bypassing TranslateMessage, so each message accounts for
  // exactly one report. No view has the focus, and the keys fall through to the client.
  SendMessageW(window.Root().State().Window(), WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(window.Root().State().Window(), WM_CHAR, 'x', 0);
  ASSERT_EQ(client_.keys.size(), 2u);
  EXPECT_EQ(client_.keys[0], (std::pair<UString, int>{UString(), 13}));
  EXPECT_EQ(client_.keys[1], (std::pair<UString, int>{UString(u"x"), 0}));
}

TEST_F(WindowTest, AMenuItemsCommandReachesTheChainThroughItsData) {
  Window window(&client_, u"commands", 200, 100, 4, nullptr);
  struct Handler : RequestHandler {
    // Accepts a single command, so the second menu item shows that a refused command is not
    // delivered.
    bool CanHandle(const Command& command) override { return command == Command{5, 7}; }
    bool HandleCommand(const Command& command) override {
      handled.push_back(command);
      return true;
    }
    std::vector<Command> handled;
  } handler;
  // Declared after the handler, so the scope ends before the handler it points to is destroyed.
  ChainOfCommand::FocusScope scope(&handler);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"taken");
  AppendMenuW(menu, MF_STRING, 2, u"not taken");
  for (UINT position : {0u, 1u}) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_DATA;
    // The command travels in the item's data. WM_MENUCOMMAND names only a position and a menu, so
    // the window has to read the data back from the item.
    item.dwItemData = position == 0 ? Command{5, 7}.ItemData() : Command{5, 8}.ItemData();
    SetMenuItemInfoW(menu, position, TRUE, &item);
  }
  EXPECT_EQ(SendMessageW(window.Handle(), WM_MENUCOMMAND, 0, reinterpret_cast<LPARAM>(menu)), 0);
  SendMessageW(window.Handle(), WM_MENUCOMMAND, 1, reinterpret_cast<LPARAM>(menu));
  EXPECT_EQ(handler.handled, (std::vector<Command>{{5, 7}}));
  DestroyMenu(menu);
}

// Windows destroys a menu that is still set on a window together with that window. The bar is
// shared, so the window has to let go of it first, and the handle must be the same afterwards.
TEST_F(WindowTest, TheWindowCarriesTheMenuBarAndLeavesItWhenDestroyed) {
  HMENU bar = nullptr;
  {
    Window window(&client_, u"menu bar", 200, 100, 4, nullptr);
    bar = GetMenu(window.Handle());
    EXPECT_NE(bar, nullptr);
    EXPECT_EQ(bar, MenuBarMenu());
  }
  EXPECT_EQ(MenuBarMenu(), bar) << "the shared bar outlives the window";
}

}  // namespace
}  // namespace Grandel
