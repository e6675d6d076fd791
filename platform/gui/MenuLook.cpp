/*
 * Measures and paints the menu bar and pop-up menus. A layout function turns a menu into one
 * rectangle per item, in item order; the draw functions and ItemAt work from those rectangles by
 * index, so drawing and hit testing agree. A layout therefore fits only the menu it was made from
 * and must be made anew once items or texts change.
 */
#include "platform/gui/MenuLook.h"

#include <algorithm>

#include "platform/gui/TextLine.h"

namespace platform::gui {
namespace {

constexpr int kBarPadding = 9;
constexpr int kCheckColumn = 24;
constexpr int kKeyGap = 32;
constexpr int kArrowColumn = 18;
constexpr int kRightPadding = 10;

void SetColor(cairo_t* cairo, double gray) { cairo_set_source_rgb(cairo, gray, gray, gray); }

// Gray wins over hot, so a disabled item does not turn white. The check mark and the arrow are
// drawn in the colour set here.
void TextColor(cairo_t* cairo, const MenuItem& item, bool hot) {
  if (item.Grayed()) {
    SetColor(cairo, 0.58);
  } else if (hot) {
    cairo_set_source_rgb(cairo, 1, 1, 1);
  } else {
    SetColor(cairo, 0.1);
  }
}

void Highlight(cairo_t* cairo, const RECT& rect) {
  cairo_set_source_rgb(cairo, 0.23, 0.43, 0.80);
  cairo_rectangle(cairo, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(cairo);
}

void DrawCheckMark(cairo_t* cairo, const RECT& row) {
  const double x = row.left + 7;
  const double middle = (row.top + row.bottom) / 2.0;
  cairo_set_line_width(cairo, 2);
  cairo_move_to(cairo, x, middle);
  cairo_line_to(cairo, x + 3.5, middle + 4);
  cairo_line_to(cairo, x + 10, middle - 5);
  cairo_stroke(cairo);
}

void DrawArrow(cairo_t* cairo, const RECT& row) {
  const double x = row.right - 12;
  const double middle = (row.top + row.bottom) / 2.0;
  cairo_move_to(cairo, x, middle - 4);
  cairo_line_to(cairo, x + 4, middle);
  cairo_line_to(cairo, x, middle + 4);
  cairo_close_path(cairo);
  cairo_fill(cairo);
}

}  // namespace

// Items are packed left to right: a label 40 wide takes 40 + 2 * 9 = 58, so it spans 0 to 58 and
// the next starts at 58. The width passed in sets only the size of the row.
MenuLayout LayOutBar(const Menu& bar, int width) {
  MenuLayout layout;
  int x = 0;
  for (const auto& item : bar.items) {
    const int itemWidth = TextLine(ItemLabel(item.text)).Width() + 2 * kBarPadding;
    layout.items.push_back(RECT{x, 0, x + itemWidth, kMenuRowHeight});
    x += itemWidth;
  }
  layout.size = SIZE{width, kMenuRowHeight};
  return layout;
}

// The widest label and key text set the width: 80 and 40 give 24 + 80 + 32 + 40 + 18 + 10 = 204,
// and without key texts 132. An item, a separator and an item then lie at 3-25, 25-34 and 34-56,
// for a height of 59.
MenuLayout LayOutPopup(const Menu& popup) {
  MenuLayout layout;
  int labelWidth = 0;
  int keyWidth = 0;
  for (const auto& item : popup.items) {
    if (!item.Separator()) {
      labelWidth = std::max(labelWidth, TextLine(ItemLabel(item.text)).Width());
      keyWidth = std::max(keyWidth, TextLine(ItemKeyText(item.text)).Width());
    }
  }
  const int width = kCheckColumn + labelWidth + (keyWidth > 0 ? kKeyGap + keyWidth : 0) + kArrowColumn + kRightPadding;
  int y = 3;
  for (const auto& item : popup.items) {
    const int height = item.Separator() ? kPopupSeparatorHeight : kPopupItemHeight;
    layout.items.push_back(RECT{1, y, width - 1, y + height});
    y += height;
  }
  layout.size = SIZE{width, y + 3};
  return layout;
}

void DrawBar(cairo_t* cairo, const Menu& bar, const MenuLayout& layout, int hot) {
  cairo_save(cairo);
  SetColor(cairo, 0.8);
  cairo_rectangle(cairo, 0, 0, layout.size.cx, kMenuRowHeight);
  cairo_fill(cairo);
  SetColor(cairo, 0.62);
  cairo_rectangle(cairo, 0, kMenuRowHeight - 1, layout.size.cx, 1);
  cairo_fill(cairo);
  for (std::size_t i = 0; i < bar.items.size(); ++i) {
    const bool isHot = static_cast<int>(i) == hot;
    if (isHot) {
      Highlight(cairo, layout.items[i]);
    }
    TextColor(cairo, bar.items[i], isHot);
    TextLine(ItemLabel(bar.items[i].text)).Draw(cairo, layout.items[i].left + kBarPadding, 0, kMenuRowHeight);
  }
  cairo_restore(cairo);
}

void DrawPopup(cairo_t* cairo, const Menu& popup, const MenuLayout& layout, int hot) {
  cairo_save(cairo);
  SetColor(cairo, 0.97);
  cairo_paint(cairo);
  SetColor(cairo, 0.55);
  cairo_set_line_width(cairo, 1);
  // The half-pixel offset puts the one-wide line on whole pixels, which keeps the border sharp;
  // rows start at x = 1 so that a highlight does not cover it.
  cairo_rectangle(cairo, 0.5, 0.5, layout.size.cx - 1, layout.size.cy - 1);
  cairo_stroke(cairo);
  // The widest key text, so that all key texts start at one common column.
  int keyColumn = 0;
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    if (!popup.items[i].Separator()) {
      keyColumn = std::max(keyColumn, TextLine(ItemKeyText(popup.items[i].text)).Width());
    }
  }
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    const MenuItem& item = popup.items[i];
    const RECT& row = layout.items[i];
    if (item.Separator()) {
      SetColor(cairo, 0.78);
      cairo_rectangle(cairo, row.left + 6, (row.top + row.bottom) / 2, row.right - row.left - 12, 1);
      cairo_fill(cairo);
      continue;
    }
    // Unlike in the bar, a grayed item is not highlighted.
    const bool isHot = static_cast<int>(i) == hot && !item.Grayed();
    if (isHot) {
      Highlight(cairo, row);
    }
    // Must follow Highlight, which leaves its own colour as the source.
    TextColor(cairo, item, isHot);
    if (item.Checked()) {
      DrawCheckMark(cairo, row);
    }
    TextLine(ItemLabel(item.text)).Draw(cairo, row.left + kCheckColumn, row.top, kPopupItemHeight);
    const std::u16string keyText = ItemKeyText(item.text);
    if (!keyText.empty()) {
      TextLine(keyText).Draw(cairo, row.right - kArrowColumn - keyColumn, row.top, kPopupItemHeight);
    }
    if (item.submenu) {
      DrawArrow(cairo, row);
    }
  }
  cairo_restore(cairo);
}

// Right and bottom edges are excluded, so a point on a shared edge belongs to the following item
// alone. Separators are returned like other items.
int ItemAt(const MenuLayout& layout, POINT point) {
  for (std::size_t i = 0; i < layout.items.size(); ++i) {
    const RECT& rect = layout.items[i];
    if (point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace platform::gui
