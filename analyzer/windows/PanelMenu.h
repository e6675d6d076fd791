#pragma once
// One pop-up menu of a tool window's panel: the mode it shows, its item
// texts by mode, the menu, the triangle that opens it and optionally a
// clickable text of the current item. A press of the triangle or a click on
// the text opens the menu under the triangle; a chosen item's mode number
// goes to the function the window gave. GUI thread only.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

#include "analyzer/framework/DynamicMenu.h"
#include "analyzer/graph/ButtonView.h"
#include "analyzer/graph/MenuButton.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/windows/PanelLayout.h"

// A mode number's item text, in mode order.
using MenuLabelMap = std::map<std::int32_t, UString>;

class PanelMenu final : public ButtonView::Client, public TextView::Client, public Grandel::MenuItemSelectedListener {
 public:
  PanelMenu() = default;
  PanelMenu(const PanelMenu&) = delete;
  PanelMenu& operator=(const PanelMenu&) = delete;

  // The texts of `keys`, localised, as items 0, 1, ...
  void SetLabels(std::initializer_list<const char*> keys);
  // Makes the menu (its selection hidden or shown), its triangle and, when
  // the place has one, the current text, on `panel`.
  void Attach(Grandel::View& panel, const panel_layout::MenuPlace& place, bool hideSelection,
              std::function<void(std::int32_t)> choose);
  // All items anew in mode order, the mode's item checked and shown as the current text.
  void Fill();
  // The current text takes the mode's item text (empty for a mode without one) and its size.
  void ShowCurrentItem();

  // Opens the menu on a press (state 3); true for every state.
  bool ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) override;
  void LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) override;
  void LabelMouseUp(TextView* label, std::int32_t modifiers) override;
  void MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) override;

  Grandel::DynamicMenu* Menu() const { return menu_.get(); }
  MenuButton* Button() const { return button_.get(); }
  TextView* Current() const { return current_.get(); }

  // The mode shown; a window reads it from its settings before the menu is filled.
  std::int32_t mode = 0;

 private:
  Grandel::View* panel_ = nullptr;
  MenuLabelMap labels_;
  std::unique_ptr<Grandel::DynamicMenu> menu_;
  std::unique_ptr<MenuButton> button_;
  std::unique_ptr<TextView> current_;
  std::function<void(std::int32_t)> choose_;
};
