/*
 * Builds a pop-up menu from a table of texts and turns presses and choices into callbacks. Labels
 * and mode can be set at any time, but Fill does nothing before Attach has made the menu. Fill
 * rebuilds the items from the table and the mode, then refreshes the current text from the same
 * two. Choosing an item changes neither mode nor text; that is left to the window's function.
 */
#include "analyzer/windows/PanelMenu.h"

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/windows/PanelParts.h"
#include "platform/gui/Menus.h"

namespace {
constexpr std::int32_t kCurrentTextFontSize = 10;
}  // namespace

void PanelMenu::SetLabels(std::initializer_list<const char*> keys) {
  labels_.clear();
  std::int32_t item = 0;
  for (const char* key : keys) labels_[item++] = Grandel::LocalizedString(key);
}

void PanelMenu::Attach(Grandel::View& panel, const panel_layout::MenuPlace& place, bool hideSelection,
                       std::function<void(std::int32_t)> choose) {
  panel_ = &panel;
  menu_ = std::make_unique<Grandel::DynamicMenu>();
  menu_->AddListener(this);
  menu_->SetHideSelection(hideSelection);
  const Rect frame = place.ButtonFrame();
  button_ = std::make_unique<MenuButton>();
  button_->SetClient(this);
  button_->AttachTo(panel, frame.x, frame.y);
  button_->SetSize(frame.width, frame.height);
  button_->SetVisible(true);
  if (place.current) {
    current_ = std::make_unique<TextView>();
    current_->AttachTo(panel, *place.current);
    current_->SetFontSize(kCurrentTextFontSize);
    current_->SetColor(kPanelLabelColor);
    current_->clickable = true;
    current_->SetClient(this);
    current_->SetVisible(true);
  }
  choose_ = std::move(choose);
}

void PanelMenu::Fill() {
  if (!menu_) return;
  menu_->RemoveAllItems();
  for (const auto& [item, text] : labels_) menu_->AppendItem(text, item);
  // FindItemByRefCon counts items from 1 and gives 0 for a mode without an item, while
  // MF_BYPOSITION counts from 0: the third item is 3 here and position 2 for Windows.
  const std::int16_t chosen = menu_->FindItemByRefCon(mode);
  if (chosen != 0) {
    menu_->SetSelectedItem(chosen);
    // A menu that hides its selection keeps no check of its own: the item shows it.
    CheckMenuItem(menu_->GetMenu().Get(), static_cast<UINT>(chosen - 1), MF_BYPOSITION | MF_CHECKED);
  }
  ShowCurrentItem();
}

void PanelMenu::ShowCurrentItem() {
  if (!current_) return;
  const auto text = labels_.find(mode);
  current_->SetText(text == labels_.end() ? UString() : text->second);
  // Text of another alignment keeps the box it is aligned in.
  if (current_->alignment == TextView::kAlignLeft) current_->SizeToText();
}

bool PanelMenu::ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t) {
  if (newState != kButtonPressedOn || !menu_ || !panel_ || !button) return true;
  const Point corner = panel_->LocalToScreen(button->GetPosition());
  menu_->PopUp(static_cast<int>(corner.x), static_cast<int>(corner.y));
  return true;
}

void PanelMenu::LabelMouseDown(TextView* label, const Point&, std::int32_t, bool) {
  // The triangle is passed in place of the text, so the menu opens at the same spot for both.
  if (label && label == current_.get()) ButtonEvent(button_.get(), kButtonPressedOn, 0);
}

void PanelMenu::LabelMouseUp(TextView*, std::int32_t) {}

void PanelMenu::MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t, std::int32_t refCon) {
  if (menu && menu == menu_.get() && choose_) choose_(refCon);
}
