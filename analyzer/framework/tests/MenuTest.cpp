/*
 * Exercises menus through the Windows menu calls: item texts and command keys, the accelerator
 * table built from them, pop-up answers, shared handles, menu IDs and places on the bar. Item
 * indexes of the handle methods count from 1 and Windows positions from 0, so the helpers subtract
 * one. An item gets an accelerator only if the focused handler takes the command held in its item
 * data, so focus and data must be set before the table is rebuilt. The focus and the menu script
 * are shared by all tests, and the fixture clears both after each.
 */
#include "analyzer/framework/MenuHandle.h"

#include <gtest/gtest.h>

#include "analyzer/framework/MenuBar.h"
#include "analyzer/framework/RequestHandler.h"

namespace Grandel {
namespace {

// Takes every command of the given high word.
struct TakesCommands : RequestHandler {
  explicit TakesCommands(std::int16_t high) : high(high) {}
  bool CanHandle(const Command& command) override { return command.high == high; }
  std::int16_t high;
};

void SetItemData(const OSMenuHandle& menu, std::int16_t index, std::uint32_t data) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  // Only the data is named in the mask, so the item's text with its command key stays as it was.
  info.fMask = MIIM_DATA;
  info.dwItemData = data;
  SetMenuItemInfoW(menu.Get(), static_cast<UINT>(index - 1), TRUE, &info);
}

// Reads the text as Windows holds it, with the tab and the key name that GetItemText leaves out.
// The buffer has room for 63 characters and the final zero.
std::u16string ShownText(const OSMenuHandle& menu, std::int16_t index) {
  WCHAR text[64]{};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 64;
  GetMenuItemInfoW(menu.Get(), static_cast<UINT>(index - 1), TRUE, &info);
  return text;
}

// The item must exist: GetMenuState answers with all bits set for a missing one, which would read
// as grayed here.
bool Grayed(const OSMenuHandle& menu, std::int16_t index) {
  return (GetMenuState(menu.Get(), static_cast<UINT>(index - 1), MF_BYPOSITION) & MF_GRAYED) != 0;
}

class FrameworkMenus : public ::testing::Test {
 protected:
  void TearDown() override {
    // A focused handler is a local of the test body and already gone at this point, so the chain
    // must not keep its address.
    ChainOfCommand::Instance().SetFocus(nullptr);
    platform::gui::SetMenuScript(nullptr);
  }
};

TEST_F(FrameworkMenus, ItemsShowTheirCommandKeyAfterATab) {
  OSMenuHandle menu;
  const std::int16_t close = menu.AppendItem(UString(u"Close"));
  menu.SetItemCommandKey(close, 'W');
  EXPECT_EQ(ShownText(menu, close), u"Close\tCtrl+W");
  // Written straight into the record, the two bits change nothing on screen until SetItemText
  // builds the shown text again. They add Alt and Shift; Ctrl needs no bit, as the check above
  // shows.
  DataOf(menu.Get()).items[0]->modifiers = 0x800 | 0x200;
  menu.SetItemText(close, UString(u"Close"));
  EXPECT_EQ(ShownText(menu, close), u"Close\tCtrl+Alt+Shift+W");
  EXPECT_EQ(menu.GetItemCommandKey(close), 'W');
  EXPECT_EQ(menu.GetItemText(close), UString(u"Close"));
  EXPECT_EQ(menu.GetItemText(9), UString()) << "no record";
}

TEST_F(FrameworkMenus, AcceleratorsNumberFromFiveAfterTheFixedFourAndGrowByEight) {
  TakesCommands handler(3);
  ChainOfCommand::Instance().SetFocus(&handler);
  OSMenuHandle menu;
  const char16_t keys[] = u"BDEFG";
  for (int i = 0; i < 5; ++i) {
    const std::int16_t index = menu.AppendItem(UString(u"Item"));
    menu.SetItemCommandKey(index, keys[i]);
    // The low word repeats the loop count, so each accelerator can be traced to its item: key B
    // carries {3, 0} and key G carries {3, 4}.
    SetItemData(menu, index, Command{3, static_cast<std::int16_t>(i)}.ItemData());
  }
  const std::int16_t unhandled = menu.AppendItem(UString(u"Unhandled"));
  menu.SetItemCommandKey(unhandled, 'H');
  SetItemData(menu, unhandled, Command{4, 1}.ItemData());
  MenuBar bar;
  bar.AddMenu(menu);
  bar.RebuildAccelerators();
  // The fixed entries hold IDs 1 to 4 and the five handled items follow in menu order, so ID 5
  // gives {3, 0} and ID 9 gives {3, 4}.
  AccelTable& table = *bar.Accelerators();
  EXPECT_EQ(table.CommandFor(1), (Command{1, 4}));
  EXPECT_EQ(table.CommandFor(4), (Command{1, 7}));
  for (std::uint16_t id = 5; id <= 9; ++id) {
    EXPECT_EQ(table.CommandFor(id), (Command{3, static_cast<std::int16_t>(id - 5)}));
  }
  EXPECT_FALSE(table.CommandFor(10)) << "the unhandled item has none";
  EXPECT_EQ(table.Count(), 9);
  EXPECT_EQ(table.Capacity(), 16) << "grown at the ninth";
  EXPECT_FALSE(Grayed(menu, 1));
  EXPECT_TRUE(Grayed(menu, unhandled));
  ACCEL entries[16];
  ASSERT_EQ(CopyAcceleratorTableW(table.Handle(), entries, 16), 9);
  // Entry 4 is the first after the fixed four, so it belongs to ID 5. For letters the virtual key
  // code equals the capital's character code.
  EXPECT_EQ(entries[4].key, 'B');
  EXPECT_EQ(entries[4].fVirt, FVIRTKEY | FCONTROL);
  ChainOfCommand::Instance().SetFocus(nullptr);
  bar.RebuildAccelerators();
  // The table is fetched anew, since the reference above was taken before this rebuild.
  EXPECT_EQ(bar.Accelerators()->Count(), 4) << "without a focus only the fixed four";
  EXPECT_TRUE(Grayed(menu, 1));
}

TEST_F(FrameworkMenus, APopUpAnswersMenuIdAndIndexOrZero) {
  OSMenuHandle menu(4100);
  for (const char16_t* text : {u"One", u"Two", u"Three"}) {
    menu.AppendItem(UString(text));
  }
  menu.Install(-1);
  platform::gui::SetMenuScript(
      [](HMENU, const std::vector<std::u16string>&) { return platform::gui::MenuChoice{{u"Three"}}; });
  // The menu ID fills the high 16 bits and the index the low ones: Three is the third item, so the
  // answer is 4100 * 65536 + 3 = 268697603.
  EXPECT_EQ(menu.PopUp(Point{10, 10}), (4100u << 16) | 3u);
  // An empty choice is a pop-up closed without picking anything.
  platform::gui::SetMenuScript([](HMENU, const std::vector<std::u16string>&) { return platform::gui::MenuChoice{}; });
  EXPECT_EQ(menu.PopUp(Point{10, 10}), 0u);
  MENUINFO info{sizeof(MENUINFO), MIM_STYLE, 0, 0, nullptr, 0, 0};
  GetMenuInfo(menu.Get(), &info);
  EXPECT_NE(info.dwStyle & MNS_NOTIFYBYPOS, 0u) << "restored after the pop-up";
  menu.Uninstall();
}

TEST_F(FrameworkMenus, TwoHandlesShareOneMenu) {
  auto first = std::make_unique<OSMenuHandle>();
  OSMenuHandle second(*first);
  first->AppendItem(UString(u"Kept"));
  HMENU shared = second.Get();
  // The first handle lives on the heap so that it can end in mid-test; the menu has to survive as
  // long as the second one holds it.
  first.reset();
  ASSERT_TRUE(IsMenu(shared));
  EXPECT_EQ(second.GetItemText(1), UString(u"Kept"));
}

TEST_F(FrameworkMenus, AMenuWithoutItsRecordThrowsMinus50) {
  // Made by Windows directly, so no record was ever attached to it.
  HMENU bare = CreatePopupMenu();
  EXPECT_THROW(
      {
        try {
          OSMenuHandle::Sharing(bare);
        } catch (int error) {
          EXPECT_EQ(error, -50);
          // The inner catch only looks at the value; the error has to go on for EXPECT_THROW to
          // see it.
          throw;
        }
      },
      int);
  DestroyMenu(bare);
}

TEST_F(FrameworkMenus, MenuIdsWrapAndSkipInstalledOnes) {
  const std::int16_t next = NextMenuID();
  // This is the ID the next call would otherwise hand out. If next is 10, then 11 is taken and 12
  // must follow.
  OSMenuHandle installed(static_cast<std::int16_t>(next + 1));
  installed.Install(-1);
  EXPECT_EQ(NextMenuID(), next + 2) << "the installed ID is skipped";
  installed.Uninstall();
  std::int16_t id = 0;
  do {
    id = NextMenuID();
  } while (id != 32766);
  EXPECT_EQ(NextMenuID(), 1) << "after 32766 comes 1";
}

TEST_F(FrameworkMenus, UninstallingTakesThatMenusOwnPlaceOffTheBar) {
  CreateMenuBar();
  std::vector<OSMenuHandle> menus(3);
  const char16_t* titles[] = {u"File", u"Edit", u"View"};
  for (int i = 0; i < 3; ++i) {
    menus[i].SetTitle(UString(titles[i]));
    menus[i].Install(0);
  }
  HMENU bar = MenuBarMenu();
  // The bar may hold items before these three, so the positions below are counted from its end.
  // With before at 3, File is then item 1 and View item 2.
  const int before = GetMenuItemCount(bar);
  menus[1].Uninstall();
  ASSERT_EQ(GetMenuItemCount(bar), before - 1);
  EXPECT_EQ(ShownText(OSMenuHandle::Sharing(bar), static_cast<std::int16_t>(before - 2)), u"File");
  EXPECT_EQ(ShownText(OSMenuHandle::Sharing(bar), static_cast<std::int16_t>(before - 1)), u"View");
  menus[0].Uninstall();
  menus[2].Uninstall();
  EXPECT_EQ(GetMenuItemCount(bar), before - 3);
}

}  // namespace
}  // namespace Grandel
