/*
 * Paints the strip's selectors and carries each pick to the panel that owns them. The driver and
 * input selectors keep a map beside the menu, keyed by the number an item carries, and selected_
 * is the key that yields both the text shown and the entry handed over. A tool or input goes to
 * the panel from MenuItemSelected; a driver is only noted there and goes out once PopUp has
 * returned. After a pop-up the panel is told to read the selection back.
 */
#include "analyzer/Source/App/SelectorMenus.h"

#include "analyzer/Source/App/SNGhostSetup.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/PanelFrames.h"
#include "analyzer/graph/SkinImages.h"

namespace {

const Color kTextColor{0.43f, 0.82f, 1.0f, 1.0f};
constexpr float kDisabledOpacity = 0.6f;
constexpr int kFontKind = 1;
constexpr int kFontSize = 10;

}  // namespace

SNSelectMenu::SNSelectMenu(SNGhostSetup* owner) : owner_(owner) {
  SetSize(kWidth, kHeight);
  SetFont(kFontKind, kFontSize, kTextColor);
  // The object listens to its own menu, so a pick arrives at the MenuItemSelected of the derived
  // selector.
  AddListener(this);
}

SNSelectMenu::~SNSelectMenu() { RemoveAllItems(); }

void SNSelectMenu::Draw(Grandel::DrawingContext& context) {
  Grandel::DrawingContext::WithSavedState saved(context);
  // Multiplies rather than sets, so fading adds up: a disabled selector under an alpha of 0.5
  // draws at 0.3, text included, and saved puts the old alpha back.
  if (!IsEnabled()) context.SetAlpha(context.GetAlpha() * kDisabledOpacity);
  if (Grandel::PngImageWin* image = GetSkinImage(kSkinMenuLong)) DrawMenuButtonBackground(context, *this, *image);
  Color color = kTextColor;
  color.alpha *= context.GetAlpha();
  context.SetTextFont(kFontKind, kFontSize, color);
  context.DrawText(ShownText(), 1, Rect{4, 5, kWidth, 11});
}

void SNSelectMenu::MouseDown(const Point&, int, bool) {
  // A lone tool or input leaves nothing to choose, so the menu stays shut and AfterPopUp is
  // skipped; the driver menu opens even with one item.
  if (GetMenu().GetItemCount() < ItemsToOpen()) return;
  const Point corner = LocalToScreen(Point{0, 0});
  PopUp(static_cast<int>(corner.x), static_cast<int>(corner.y));
  AfterPopUp();
}

void SNSelectMenu::AfterPopUp() { owner_->ReadSelection(); }

void SNScopeSelectMenu::MenuItemSelected(Grandel::DynamicMenu*, std::int16_t, std::int32_t refCon) {
  Invalidate();
  owner_->ToolChosen(refCon);
}

void SNDeviceSelectMenu::Rebuild(const std::vector<DeviceInfo>& drivers, const DeviceInfo& current) {
  RemoveAllItems();
  entries_.clear();
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const auto position = static_cast<std::int32_t>(i);
    // The item carries its list position, counted from 0; the value returned is the menu's own
    // item index, which SetSelectedItem takes.
    const std::int16_t item = AppendItem(drivers[i].name, position);
    if (drivers[i].uid == current.uid) {
      selected_ = position;
      SetSelectedItem(item);
    }
    entries_[position] = drivers[i];
  }
  Invalidate();
}

void SNDeviceSelectMenu::SelectByName(const UString& name) {
  for (const auto& [index, entry] : entries_) {
    if (entry.name != name) continue;
    selected_ = index;
    SetSelectedItem(FindItemByRefCon(index));
    if (StreamListener* listener = owner_->Listener(); listener && &owner_->DriverMenu() == this) {
      owner_->DriverChosen(this, entry);
    }
  }
  Invalidate();
}

void SNDeviceSelectMenu::MenuItemSelected(Grandel::DynamicMenu*, std::int16_t, std::int32_t refCon) {
  selected_ = refCon;
  Invalidate();
}

void SNDeviceSelectMenu::AfterPopUp() {
  // Dismissing the menu opens the current driver again, too.
  if (auto found = entries_.find(selected_); found != entries_.end()) owner_->DriverChosen(this, found->second);
  // Comes last, so that ReadSelection runs after the driver was handed over.
  SNSelectMenu::AfterPopUp();
}

UString SNDeviceSelectMenu::ShownText() const {
  auto found = entries_.find(selected_);
  return found == entries_.end() ? UString() : found->second.name;
}

void SNInputSelectMenu::Rebuild(const std::vector<ChannelEntry>& channels, const ChannelEntry& current) {
  RemoveAllItems();
  entries_.clear();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto position = static_cast<std::int32_t>(i);
    const std::int16_t item = AppendItem(channels[i].name, position);
    if (channels[i].SameChannel(current)) {
      selected_ = position;
      SetSelectedItem(item);
    }
    entries_[position] = channels[i];
  }
  Invalidate();
}

// Moves the mark without telling the panel, unlike SelectByName; an index not in the list keeps
// the old choice.
void SNInputSelectMenu::SelectChannel(std::int32_t index) {
  if (entries_.count(index)) {
    selected_ = index;
    SetSelectedItem(FindItemByRefCon(index));
  }
  Invalidate();
}

void SNInputSelectMenu::MenuItemSelected(Grandel::DynamicMenu*, std::int16_t, std::int32_t refCon) {
  selected_ = refCon;
  Invalidate();
  if (auto found = entries_.find(refCon); found != entries_.end()) owner_->InputChosen(this, refCon, found->second);
}

UString SNInputSelectMenu::ShownText() const {
  auto found = entries_.find(selected_);
  return found == entries_.end() ? UString() : found->second.name;
}
