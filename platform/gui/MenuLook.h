#pragma once
// How menus look: the menu bar's row and pop-up menus, laid out and drawn
// with Pango in DejaVu Sans. Layouts answer where each item lies, for
// drawing and for hit-testing alike.

#include <cairo.h>

#include <vector>

#include "platform/gui/MenuTable.h"
#include "platform/gui/WindowTable.h"

namespace platform::gui {

inline constexpr int kPopupItemHeight = 22;
inline constexpr int kPopupSeparatorHeight = 9;

// Item rectangles in the menu's own coordinates; a pop-up's size.
struct MenuLayout {
  std::vector<RECT> items;
  SIZE size{0, 0};
};

// Under the menu table's lock.
MenuLayout LayOutBar(const Menu& bar, int width);
MenuLayout LayOutPopup(const Menu& popup);
// `hot`: the highlighted item, -1 for none.
void DrawBar(cairo_t* cairo, const Menu& bar, const MenuLayout& layout, int hot);
void DrawPopup(cairo_t* cairo, const Menu& popup, const MenuLayout& layout, int hot);

// The item at a point, -1 for none.
int ItemAt(const MenuLayout& layout, POINT point);

}  // namespace platform::gui
