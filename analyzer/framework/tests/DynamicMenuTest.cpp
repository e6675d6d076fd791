/*
 * Drives menus through their commands: adding an item takes an identifier from a shared pool, and
 * a command built from that item's data is handed back to the menu. Handling it selects the item,
 * sets the check mark and informs the listeners, whose calls a recording listener keeps for the
 * checks. A scripted choice replaces the user when a menu pops up. The pool, the script and the
 * focus are global, so a test must give back what it takes or changes, or later ones fail.
 */
#include "analyzer/framework/DynamicMenu.h"

#include <gtest/gtest.h>

#include <memory>

namespace Grandel {
namespace {

// Keeps a copy of each notification in order of arrival, so a test can check how many came, from
// which menu and with which values.
struct Listener : MenuItemSelectedListener {
  void MenuItemSelected(DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override {
    heard.push_back({menu, index, refCon});
  }
  struct Heard {
    DynamicMenu* menu;
    std::int16_t index;
    std::int32_t refCon;
  };
  std::vector<Heard> heard;
};

// The item data holds the identifier taken from the pool, so this yields the command that choosing
// the item would send.
Command CommandOf(DynamicMenu& menu, std::int16_t index) {
  return Command::FromItemData(menu.GetMenu().GetItemData(index));
}

bool Checked(DynamicMenu& menu, std::int16_t index) {
  // Menu indices count from 1, while MF_BYPOSITION counts from 0, hence the subtraction.
  return (GetMenuState(menu.GetMenu().Get(), static_cast<UINT>(index - 1), MF_BYPOSITION) & MF_CHECKED) != 0;
}

class DynamicMenus : public ::testing::Test {
 protected:
  // The script is global; removing it here keeps a later test from being answered by an earlier
  // one's choice, even after a failed assertion.
  void TearDown() override { platform::gui::SetMenuScript(nullptr); }
};

// Expects a full pool at the start, since the numbers are exact: the first item gets 10095 and the
// second 10094.
TEST_F(DynamicMenus, ItemsTakeIdentifiersFromTheTopOfThePoolAndGiveThemBack) {
  DynamicMenu menu;
  menu.AppendItem(UString(u"Sine"), 1);
  EXPECT_EQ(menu.GetMenu().GetItemData(1), 10095u);
  menu.AppendItem(UString(u"Noise"), 2);
  EXPECT_EQ(menu.GetMenu().GetItemData(2), 10094u);
  menu.RemoveAllItems();
  menu.AppendItem(UString(u"Sweep"), 3);
  EXPECT_EQ(menu.GetMenu().GetItemData(1), 10095u) << "given back last to first, 10095 comes first again";
  menu.RemoveAllItems();
}

TEST_F(DynamicMenus, AGrayedItemCannotBeHandledButDirectHandlingStillSelects) {
  DynamicMenu menu;
  Listener listener;
  menu.AddListener(&listener);
  menu.AppendItem(UString(u"Sine"), 10);
  const std::int16_t noise = menu.AppendItem(UString(u"Noise"), 20);
  // Position 1 counts from zero and so means the second item, Noise.
  EnableMenuItem(menu.GetMenu().Get(), 1, MF_BYPOSITION | MF_GRAYED);
  EXPECT_FALSE(menu.CanHandle(CommandOf(menu, noise)));
  // HandleCommand does not look at the grayed state. A caller that wants it respected has to ask
  // CanHandle first.
  EXPECT_TRUE(menu.HandleCommand(CommandOf(menu, noise)));
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].index, noise);
  EXPECT_EQ(listener.heard[0].refCon, 20);
  EXPECT_TRUE(Checked(menu, noise));
  EXPECT_EQ(menu.GetSelectedItemText(), UString(u"Noise"));
  menu.SetSelectedItem(0);
  EXPECT_TRUE(Checked(menu, noise)) << "index 0 leaves the marks";
  EXPECT_EQ(menu.FindItemByRefCon(20), noise);
  // As items count from 1, the result 0 is free to mean that no item has this refCon.
  EXPECT_EQ(menu.FindItemByRefCon(99), 0);
}

TEST_F(DynamicMenus, AHiddenSelectionReportsNoText) {
  DynamicMenu menu;
  menu.SetHideSelection(true);
  const std::int16_t sine = menu.AppendItem(UString(u"Sine"), 1);
  // The command is still handled, but with the selection hidden it leaves neither a check mark nor
  // a text to report.
  menu.HandleCommand(CommandOf(menu, sine));
  EXPECT_EQ(menu.GetSelectedItemText(), UString());
  EXPECT_FALSE(Checked(menu, sine));
}

TEST_F(DynamicMenus, ASubmenusCommandIsHandledThroughTheParentButToldToTheSubmenu) {
  DynamicMenu parent;
  DynamicMenu submenu;
  Listener parentListener;
  Listener submenuListener;
  parent.AddListener(&parentListener);
  submenu.AddListener(&submenuListener);
  parent.AppendItem(UString(u"Top"), 1);
  const std::int16_t inner = submenu.AppendItem(UString(u"Inner"), 7);
  parent.AppendSubmenu(UString(u"More"), &submenu);
  // The command carries the submenu's identifier, which the parent does not own; the parent finds
  // it by asking its submenu, and index and selection are then the submenu's.
  const Command command = CommandOf(submenu, inner);
  EXPECT_TRUE(parent.CanHandle(command));
  EXPECT_TRUE(parent.HandleCommand(command));
  EXPECT_TRUE(parentListener.heard.empty());
  ASSERT_EQ(submenuListener.heard.size(), 1u);
  EXPECT_EQ(submenuListener.heard[0].menu, &submenu);
  EXPECT_EQ(submenu.GetSelectedIndex(), inner);
}

TEST_F(DynamicMenus, APopUpChoiceChecksTheItemAndTellsTheListenersThenTheFocusReturns) {
  DynamicMenu menu;
  Listener listener;
  menu.AddListener(&listener);
  menu.AppendItem(UString(u"Sine"), 1);
  menu.AppendItem(UString(u"Noise"), 2);
  RequestHandler previous;
  ChainOfCommand::Instance().SetFocus(&previous);
  // The script is given the item texts in menu order and answers with the text to choose, here the
  // second item.
  platform::gui::SetMenuScript([](HMENU, const std::vector<std::u16string>& items) {
    EXPECT_EQ(items, (std::vector<std::u16string>{u"Sine", u"Noise"}));
    return platform::gui::MenuChoice{{u"Noise"}};
  });
  menu.PopUp(100, 100);
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].refCon, 2);
  EXPECT_TRUE(Checked(menu, 2));
  EXPECT_FALSE(Checked(menu, 1));
  EXPECT_EQ(ChainOfCommand::Instance().GetFocus(), &previous);
  // The handler is a local variable, so the focus must let go of it before the test returns and
  // destroys it.
  ChainOfCommand::Instance().SetFocus(nullptr);
}

TEST_F(DynamicMenus, AnEmptyPoolPrintsAndThrowsMinus50) {
  DynamicMenu menu;
  // Exactly kSize items fit only if no identifier is still held by an earlier test; otherwise this
  // loop would throw before the expected failure.
  for (int i = 0; i < CommandIDPool::kSize; ++i) {
    menu.AppendItem(UString(u"x"), i);
  }
  testing::internal::CaptureStdout();
  EXPECT_THROW(menu.AppendItem(UString(u"one too many"), 0), int);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CommandIDPool - cmd pool empty\n");
  menu.RemoveAllItems();
}

TEST_F(DynamicMenus, TheExitReportCountsLiveMenusAndTheirIdentifiers) {
  // Held by pointer so that the menu can be destroyed in mid-test: alive it counts as one
  // reference and three identifiers, and after the reset the report must be silent.
  auto leftover = std::make_unique<DynamicMenu>();
  for (int i = 0; i < 3; ++i) {
    leftover->AppendItem(UString(u"item"), i);
  }
  testing::internal::CaptureStdout();
  CommandIDPool::Instance().ReportLeftovers();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CommandIDPool - 1 ref not released\nCommandIDPool - 3 cmds not released\n");
  leftover.reset();
  testing::internal::CaptureStdout();
  CommandIDPool::Instance().ReportLeftovers();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace Grandel
