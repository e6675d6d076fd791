#pragma once
// The modal loop of an open menu: pop-up windows drawn by the layer,
// pointer and keys, submenus; or the test's script when one is set.

#include "platform/gui/WinUser.h"

namespace platform::gui {

struct MenuSelection {
  // The menu holding the chosen item; null when the menu was dismissed.
  HMENU menu = nullptr;
  UINT position = 0;
  UINT id = 0;
};

MenuSelection RunMenu(HMENU menu, POINT screen, HWND owner);

}  // namespace platform::gui
