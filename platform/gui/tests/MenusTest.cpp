/*
 * Exercises menus, accelerators and the message box against the headless backend. Tracking a menu
 * or showing a box blocks in a loop of its own, so a test first schedules its input with
 * DuringTheNextLoop, then makes the blocking call and checks what it returned and which messages
 * the owner logged. Each test gets a new sample menu tree and log, while the pending step and the
 * menu script are shared between tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/gui/Headless.h"
#include "platform/gui/Input.h"
#include "platform/gui/Menus.h"
#include "platform/gui/MessageBoxWindow.h"
#include "platform/gui/Windows.h"
#include "platform/gui/testing/XTestDriver.h"
#include "platform/gui/tests/MessageLog.h"
#include "platform/shell/MessageBox.h"

namespace platform::gui::testing {
namespace {

// Switches to the headless backend during static initialization, before a test can create a
// window; the comma expression only gives the constant a value to assert on.
const bool kMenusHeadless = (headless::Use(), true);

// A File menu with Close (Ctrl+W), a separator, a grayed item and a Signal
// submenu of two items.
struct SampleMenus {
  // The member initializers have already made the three menus when this body links them. Positions
  // in the File menu are 0 Close, 1 separator, 2 Export and 3 Signal, and the tests below rely on
  // them.
  SampleMenus() {
    AppendMenuW(signal, MF_STRING, 21, u"Sine");
    AppendMenuW(signal, MF_STRING | MF_CHECKED, 22, u"Noise");
    AppendMenuW(file, MF_STRING, 11, u"Close\tCtrl+W");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING | MF_GRAYED, 12, u"Export");
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(signal), u"Signal");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"File");
  }
  // The bar owns File, which owns Signal, so destroying the bar frees all three; destroying the
  // others here too would hit dead handles.
  ~SampleMenus() { DestroyMenu(bar); }
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  HMENU signal = CreatePopupMenu();
};

class Menus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kMenusHeadless); }
  // A script left installed would answer the menus of the next test in place of its keys and
  // clicks.
  void TearDown() override { SetMenuScript(nullptr); }
  // Calls `step` from a timer inside whatever loop runs next, once.
  void DuringTheNextLoop(std::function<void()> step) {
    // The timer callback is a plain function pointer and can capture nothing, so the step travels
    // through the static pending_. Only one step can wait at a time: a second call before the
    // timer fires replaces the first.
    pending_ = std::move(step);
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      // The timer would repeat every 10 ms, and a step may itself run a loop, so it is stopped
      // before the step runs.
      KillTimer(nullptr, id);
      auto step = std::move(pending_);
      step();
    });
  }
  static inline std::function<void()> pending_;
  MessageLog log_;
  SampleMenus menus_;
};

TEST_F(Menus, ItemsKeepTextDataStateAndSubmenus) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  // Only the data is selected, so the set must leave text and submenu alone, which the read below
  // confirms.
  info.fMask = MIIM_DATA;
  info.dwItemData = 0x20002;
  ASSERT_TRUE(SetMenuItemInfoW(menus_.file, 0, TRUE, &info));
  WCHAR text[32]{};
  MENUITEMINFOW read{};
  read.cbSize = sizeof(read);
  read.fMask = MIIM_DATA | MIIM_STRING | MIIM_SUBMENU;
  read.dwTypeData = text;
  read.cch = 32;
  ASSERT_TRUE(GetMenuItemInfoW(menus_.file, 0, TRUE, &read));
  EXPECT_EQ(read.dwItemData, 0x20002u);
  EXPECT_EQ(std::u16string(text), u"Close\tCtrl+W");
  EXPECT_EQ(read.hSubMenu, nullptr);
  EXPECT_EQ(GetSubMenu(menus_.file, 3), menus_.signal);
  EXPECT_EQ(GetMenuItemCount(menus_.file), 4);
  EXPECT_NE(GetMenuState(menus_.file, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_NE(GetMenuState(menus_.file, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  // EnableMenuItem answers the state before the change: still grayed here, while the next line,
  // looking up the same item by its id 12, sees it enabled.
  EXPECT_NE(EnableMenuItem(menus_.file, 2, MF_BYPOSITION | MF_ENABLED) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(menus_.file, 12, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // Swaps the two check marks: position 0 is Sine (21), which gains one, and 22 is Noise, which
  // started checked and loses it.
  CheckMenuItem(menus_.signal, 0, MF_BYPOSITION | MF_CHECKED);
  CheckMenuItem(menus_.signal, 22, MF_BYCOMMAND | MF_UNCHECKED);
  EXPECT_NE(GetMenuState(menus_.file, 21, MF_BYCOMMAND) & MF_CHECKED, 0u) << "found in the submenu";
  EXPECT_EQ(GetMenuState(menus_.signal, 1, MF_BYPOSITION) & MF_CHECKED, 0u);
  MENUINFO menuInfo{sizeof(MENUINFO), MIM_MENUDATA | MIM_STYLE, MNS_NOTIFYBYPOS, 0, nullptr, 0, 1234};
  ASSERT_TRUE(SetMenuInfo(menus_.file, &menuInfo));
  MENUINFO readInfo{sizeof(MENUINFO), MIM_MENUDATA | MIM_STYLE, 0, 0, nullptr, 0, 0};
  GetMenuInfo(menus_.file, &readInfo);
  EXPECT_EQ(readInfo.dwMenuData, 1234u);
  EXPECT_EQ(readInfo.dwStyle, MNS_NOTIFYBYPOS);
  // Taking out the separator leaves three items, so position 7 below is out of range and has to
  // fail.
  ASSERT_TRUE(RemoveMenu(menus_.file, 1, MF_BYPOSITION));
  EXPECT_EQ(GetMenuItemCount(menus_.file), 3);
  EXPECT_FALSE(RemoveMenu(menus_.file, 7, MF_BYPOSITION));
}

TEST_F(Menus, DestroyingAMenuTakesItsSubmenusAndLeavesDeadHandles) {
  // These menus stand apart from the sample tree, so the fixture's own destruction does not touch
  // the handles that die here.
  HMENU popup = CreatePopupMenu();
  HMENU inner = CreatePopupMenu();
  AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), u"Inner");
  ASSERT_TRUE(DestroyMenu(popup));
  EXPECT_FALSE(IsMenu(popup));
  EXPECT_FALSE(IsMenu(inner));
  EXPECT_EQ(GetMenuItemCount(popup), -1);
  EXPECT_FALSE(AppendMenuW(popup, MF_STRING, 1, u"x"));
  EXPECT_FALSE(DestroyMenu(popup));
}

struct ScriptCase {
  const char* name;
  std::vector<std::u16string> path;
  BOOL expected;
};

// A path names one item text per menu level. Close is found although its full text is
// "Close\tCtrl+W", and a path that ends on a grayed item, on a submenu or on nothing gives 0.
TEST_F(Menus, AScriptChoosesByTextPathOrDismisses) {
  const ScriptCase cases[] = {
      {"top item, key text ignored", {u"Close"}, 11},
      {"through the submenu", {u"Signal", u"Noise"}, 22},
      {"grayed", {u"Export"}, 0},
      {"a submenu itself", {u"Signal"}, 0},
      {"missing", {u"Open"}, 0},
      {"dismissed", {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> seen;
    // The script refers to locals of this iteration; the next iteration replaces it and TearDown
    // removes the last one.
    SetMenuScript([&](HMENU menu, const std::vector<std::u16string>& items) {
      EXPECT_EQ(menu, menus_.file);
      seen = items;
      return MenuChoice{c.path};
    });
    // With TPM_RETURNCMD the BOOL result carries the chosen command id, such as 22, and 0 stands
    // for no choice.
    EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD | TPM_NONOTIFY, 10, 10, nullptr, nullptr), c.expected)
        << c.name;
    // The script sees one entry per item in menu order, without the key text and with an empty
    // string for the separator.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Close", u"", u"Export", u"Signal"})) << c.name;
  }
}

TEST_F(Menus, TheKeyboardChoosesInTheNestedLoopWhileTimersRun) {
  HWND owner = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200});
  DuringTheNextLoop([] {
    // Down to Close, past the separator and the grayed item to Signal, into it, Noise.
    for (WORD key : {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}) {
      headless::TypeKey(key);
    }
  });
  // Reaching 22 needs Right to land on Sine, so that the following Down moves to Noise before
  // Return.
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 20, 20, owner, nullptr), 22);
  EXPECT_TRUE(log_.Only(WM_KEYDOWN).empty()) << "the menu took the keys";
  DuringTheNextLoop([] { headless::TypeKey(VK_ESCAPE); });
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 20, 20, owner, nullptr), 0);
}

TEST_F(Menus, ThePointerChoosesAndAPressOutsideDismisses) {
  HWND owner = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300});
  DuringTheNextLoop([] {
    // The first item's row starts 3 pixels into the pop-up.
    headless::MovePointer(POINT{60, 60});
    // The pop-up opens at (50, 50), so its first row starts at y 53 and y 60 lies 7 pixels into
    // it, on Close.
    headless::Click(POINT{60, 60});
  });
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 50, 50, owner, nullptr), 11);
  DuringTheNextLoop([] { headless::Click(POINT{390, 290}); });
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 50, 50, owner, nullptr), 0);
  DuringTheNextLoop([] { headless::Click(POINT{60, 60}); });
  // Without TPM_RETURNCMD the result only tells success; the id comes as WM_COMMAND, so the queue
  // is pumped before the log is read.
  EXPECT_TRUE(TrackPopupMenuEx(menus_.file, 0, 50, 50, owner, nullptr));
  MessageLog::Pump();
  ASSERT_EQ(log_.Only(WM_COMMAND).size(), 1u) << "without TPM_RETURNCMD the owner is told";
  EXPECT_EQ(log_.Only(WM_COMMAND)[0].wParam, 11u);
}

TEST_F(Menus, TheReleaseOfTheOpeningClickChoosesNothingButADragDoes) {
  HWND owner = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300});
  // The press that opened the menu went to the owner; the pop-up opens under the pointer.
  headless::MovePointer(POINT{60, 60});
  DuringTheNextLoop([] {
    // Nothing has moved since the menu opened, so this release must leave it open for Escape to
    // close. Were the release taken as a choice, the call would return 11 instead of 0.
    headless::ReleaseButton(POINT{60, 60}, 1);
    headless::TypeKey(VK_ESCAPE);
  });
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 50, 50, owner, nullptr), 0);
  DuringTheNextLoop([] {
    // Two pixels of movement are enough to make the release a choice, although y 62 is still in
    // the row of Close.
    headless::MovePointer(POINT{60, 62});
    headless::ReleaseButton(POINT{60, 62}, 1);
  });
  EXPECT_EQ(TrackPopupMenuEx(menus_.file, TPM_RETURNCMD, 50, 50, owner, nullptr), 11);
}

TEST_F(Menus, TheMenuBarOpensFromItsRowAndNotifiesByPosition) {
  MENUINFO style{sizeof(MENUINFO), MIM_STYLE, MNS_NOTIFYBYPOS, 0, nullptr, 0, 0};
  // The style is set on the bar and on the File menu, from which the item is chosen; the choice
  // then arrives as WM_MENUCOMMAND with a position and a menu handle instead of an id.
  SetMenuInfo(menus_.bar, &style);
  SetMenuInfo(menus_.file, &style);
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 400, 300});
  SetMenu(window, menus_.bar);
  MENUBARINFO barInfo{};
  barInfo.cbSize = sizeof(barInfo);
  ASSERT_TRUE(GetMenuBarInfo(window, OBJID_MENU, 0, &barInfo));
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(barInfo.rcBar.bottom - barInfo.rcBar.top, GetSystemMetrics(SM_CYMENU));
  // The window is 200 high (300 - 100) and the menu bar is all that the client area loses.
  EXPECT_EQ(client.bottom, 200 - GetSystemMetrics(SM_CYMENU));
  MessageLog::Pump();
  cairo_surface_t* openMenu = nullptr;
  DuringTheNextLoop([&] {
    // The picture has to be taken before the keys, since Return closes the pop-up.
    openMenu = SnapshotWindow(GetTopWindow(nullptr));
    headless::TypeKey(VK_DOWN);
    headless::TypeKey(VK_RETURN);
  });
  // Ten pixels inside the window's corner at (100, 100), so the click lands on the bar over File;
  // the step must be scheduled already, as the click opens the menu's loop.
  headless::Click(POINT{110, 110});
  MessageLog::Pump();
  auto commands = log_.Only(WM_MENUCOMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 0u);
  EXPECT_EQ(reinterpret_cast<HMENU>(commands[0].lParam), menus_.file);
  ASSERT_NE(openMenu, nullptr);
  EXPECT_GT(cairo_image_surface_get_width(openMenu), 100) << "wide enough for its texts";
  cairo_surface_write_to_png(openMenu, (ArtifactFolder() / "headless-file-menu.png").c_str());
  cairo_surface_destroy(openMenu);
  EXPECT_TRUE(SaveWindowPng(window, ArtifactFolder() / "headless-menu-bar.png"));
}

TEST_F(Menus, AcceleratorsTurnTheirKeysIntoCommands) {
  HWND window = log_.Create(WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 100, 100});
  const ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'W', 5}, {FVIRTKEY | FCONTROL | FSHIFT, 'W', 6}};
  HACCEL table = CreateAcceleratorTableW(entries, 2);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 2);
  struct Case {
    std::vector<WORD> held;
    int translated;
    WORD command;
  };
  // Control with Shift must give 6 although the entry for Control alone comes first in the table:
  // modifiers have to match exactly.
  for (const Case& c : {Case{{VK_CONTROL}, 1, 5}, Case{{VK_CONTROL, VK_SHIFT}, 1, 6}, Case{{}, 0, 0}}) {
    for (WORD key : c.held) headless::PressKey(key);
    headless::TypeKey('W');
    // The modifiers are up again before the queue is read, so the translation must go by the key
    // state that belongs to the message, not by the keys held now.
    for (WORD key : c.held) headless::ReleaseKey(key);
    log_.Clear();
    MSG message{};
    int translated = 0;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // The key press of W goes to the table alone and is not dispatched; the modifiers and
      // releases take the normal way.
      if (message.message == WM_KEYDOWN && message.wParam == 'W') {
        translated = TranslateAcceleratorW(window, table, &message);
      } else {
        DispatchMessageW(&message);
      }
    }
    EXPECT_EQ(translated, c.translated);
    if (c.translated) {
      ASSERT_EQ(log_.Only(WM_COMMAND).size(), 1u);
      EXPECT_EQ(LOWORD(log_.Only(WM_COMMAND)[0].wParam), c.command);
      // A high word of 1 marks a command from an accelerator; one from a menu carries 0.
      EXPECT_EQ(HIWORD(log_.Only(WM_COMMAND)[0].wParam), 1);
    }
  }
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_FALSE(DestroyAcceleratorTable(table));
}

TEST_F(Menus, TheMessageBoxIsModalAndAnswersItsKeys) {
  InstallMessageBoxPresenter();
  DuringTheNextLoop([] { headless::TypeKey(VK_RETURN); });
  EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Box", MB_OK), IDOK);
  cairo_surface_t* shown = nullptr;
  DuringTheNextLoop([&] {
    // Taken while the box is still the active window; Escape then ends it as Cancel. If the step
    // did not run, shown stays null and the check below fails.
    shown = SnapshotWindow(GetActiveWindow());
    headless::TypeKey(VK_ESCAPE);
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"The interface is not connected.", u"Warning", MB_OKCANCEL | MB_ICONWARNING),
            IDCANCEL);
  ASSERT_NE(shown, nullptr);
  cairo_surface_write_to_png(shown, (ArtifactFolder() / "headless-message-box.png").c_str());
  cairo_surface_destroy(shown);
  // The presenter is shared by the whole process, so it is taken out again for the tests that
  // follow.
  platform::shell::SetMessageBoxPresenter(nullptr);
}

}  // namespace
}  // namespace platform::gui::testing
