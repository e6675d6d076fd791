/*
 * Runs the setup panel: menus for driver, tool and two inputs above the area where the tool
 * windows sit. A user's choice arrives through the Chosen methods and goes on to the listener, the
 * device's values or the window manager. Changes from outside arrive through the Changed methods,
 * which rebuild or reselect the menus. The fields driverName_, left_, right_ and tool_ hold the
 * wanted selection, and ApplySelection brings the menus in line with them. ListenToDevice must be
 * called before the values take part.
 */
#include "analyzer/Source/App/SNGhostSetup.h"

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/Source/Device.h"
#include "analyzer/Source/DeviceControllerClient.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/Value.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/Preference.h"

namespace {

constexpr float kPanelWidth = 766;
constexpr float kPanelHeight = 512;
constexpr float kFirstToolWidth = 1024;
constexpr float kFirstToolHeight = 512;
const Color kBackground{0.27f, 0.27f, 0.27f, 1.0f};
const Color kLabelColor{0.66f, 0.66f, 0.66f, 1.0f};
// The notice stands out from the grey labels: it reports what the user did not do.
const Color kNoticeColor{1.0f, 0.8f, 0.35f, 1.0f};
constexpr float kNoticeX = 20;
constexpr float kNoticeY = 40;

struct LabelPlace {
  const char* key;
  float x, y;
  std::int32_t size;
};
// The constructor walks labels_ and indexes this table with the same number, so it needs at least
// as many entries as labels_.
constexpr LabelPlace kLabels[] = {
    {"ScopeChannelSelection", 20, 20, 16}, {"Device", 20, 60, 12},     {"Analysis", 20, 85, 12},
    {"LeftInput", 320, 60, 12},            {"RightInput", 320, 85, 12},
};
// The position is the tool number the menu item carries, so the order must match the tool
// constants: "XYPlot" at 2 is kXYScopeTool.
constexpr const char* kTools[] = {"FFTAnalysis", "Oscilloscope", "XYPlot", "PhaseAnalysis"};


template <typename Menu>
std::unique_ptr<Menu> MakeMenu(SNGhostSetup* owner, float x, float y) {
  auto menu = std::make_unique<Menu>(owner);
  menu->AttachTo(*owner, x, y);
  menu->SetVisible(true);
  return menu;
}

}  // namespace

SNGhostSetup::SNGhostSetup(Grandel::RequestHandler* next, Device* device, Grandel::View& parent,
                           WindowManager* windowManager, DeviceControllerClient* owner)
    : Grandel::RequestHandler(next), device_(device), windowManager_(windowManager), owner_(owner) {
  AttachTo(parent, 0, 0);
  SetVisible(true);
  SetSize(kPanelWidth, kPanelHeight);
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto label = std::make_unique<ScopeTextView>();
    label->SetFontSize(kLabels[i].size);
    label->SetColor(kLabelColor);
    label->SetText(Grandel::LocalizedString(kLabels[i].key));
    label->AttachTo(*this, kLabels[i].x, kLabels[i].y);
    label->SizeToText();
    label->SetVisible(true);
    labels_[i] = std::move(label);
  }
  driverMenu_ = MakeMenu<SNDeviceSelectMenu>(this, 100, 57);
  analysisMenu_ = MakeMenu<SNScopeSelectMenu>(this, 100, 82);
  leftMenu_ = MakeMenu<SNInputSelectMenu>(this, 400, 57);
  rightMenu_ = MakeMenu<SNInputSelectMenu>(this, 400, 82);
  for (std::int32_t tool = 0; tool < kToolCount; ++tool) {
    analysisMenu_->AppendItem(Grandel::LocalizedString(kTools[tool]), tool);
  }
  noticeLabel_.SetFontSize(12);
  noticeLabel_.SetColor(kNoticeColor);
  noticeLabel_.clickable = false;
  noticeLabel_.AttachTo(*this, kNoticeX, kNoticeY);
  toolArea_.AttachTo(*this, 0, kToolAreaTop);
  toolArea_.SetSize(kFirstToolWidth, kFirstToolHeight);
  toolArea_.SetVisible(true);
  // The panel registers as selector only after its menus and notice label exist, since the
  // listener's callbacks use them. Without a listener the driver and input menus stay unfilled.
  if (StreamListener* listener = Listener()) {
    listener->SetSelector(this);
    driverMenu_->Rebuild(listener->Drivers(), listener->CurrentDriver());
    leftMenu_->Rebuild(listener->Inputs(), listener->LeftInput());
    rightMenu_->Rebuild(listener->Inputs(), listener->RightInput());
  }
}

SNGhostSetup::~SNGhostSetup() {
  // The registration is cleared only if it is still this panel's, so a panel that has taken over
  // since keeps its own.
  if (StreamListener* listener = Listener(); listener && listener->GetSelector() == this) listener->SetSelector(nullptr);
  StopListening();
}

StreamListener* SNGhostSetup::Listener() const { return owner_ ? owner_->GetStreamListener() : nullptr; }

// Forgets the values as well as leaving them, so a second call does nothing; the destructor needs
// it so that no value calls a panel that is gone.
void SNGhostSetup::StopListening() {
  if (leftValue_) leftValue_->RemoveListener(this);
  if (rightValue_) rightValue_->RemoveListener(this);
  leftValue_ = rightValue_ = nullptr;
}

void SNGhostSetup::ListenToDevice() {
  // Leaves the old values first, so calling this again does not register the panel twice.
  StopListening();
  if (!device_) return;
  leftValue_ = device_->GetGlobalValue(DeviceGhost::kLeftInput);
  rightValue_ = device_->GetGlobalValue(DeviceGhost::kRightInput);
  if (leftValue_) {
    leftValue_->AddListener(this);
    left_ = static_cast<std::int32_t>(leftValue_->GetDisplay());
    leftMenu_->SelectChannel(left_);
  }
  if (rightValue_) {
    rightValue_->AddListener(this);
    right_ = static_cast<std::int32_t>(rightValue_->GetDisplay());
    rightMenu_->SelectChannel(right_);
  }
}

void SNGhostSetup::LoadSelection(const Grandel::Preference& preference) {
  UString driver;
  std::int32_t left = 0;
  std::int32_t right = 1;
  std::int32_t tool = 0;
  // The four settings count only together: if one is missing, the others read are dropped too and
  // the defaults apply. Reading into locals keeps a partial read out of the fields.
  if (preference.GetString(Grandel::PreferenceKey("Device"), driver) && preference.GetInt(Grandel::PreferenceKey("LChan"), left) &&
      preference.GetInt(Grandel::PreferenceKey("RChan"), right) && preference.GetInt(Grandel::PreferenceKey("ActiveAnalysisView"), tool)) {
    driverName_ = driver;
    left_ = left;
    right_ = right;
    tool_ = tool;
  } else {
    // Menu items count from 1, so item 1 is the first driver; with no drivers the name stays
    // empty.
    driverName_ = driverMenu_->GetMenu().GetItemCount() > 0 ? driverMenu_->GetItemText(1) : UString();
    tool_ = 0;
    left_ = 0;
    right_ = 1;
  }
  ApplySelection(true);
}

// Brings the menus to the wanted driver, inputs and tool, in that order because the inputs belong
// to the driver. With `force` each choice is made again; without it only those that differ, so a
// driver already selected is not chosen again.
void SNGhostSetup::ApplySelection(bool force) {
  // Choosing a driver or input may lead to DriversChanged or ChannelsChanged, which call back in
  // here. The nested call returns at once and the outer one finishes, so every exit below must
  // clear the flag.
  if (applying_) return;
  applying_ = true;
  const int drivers = driverMenu_->GetMenu().GetItemCount();
  bool found = false;
  for (int item = 1; item <= drivers && !found; ++item) {
    found = driverMenu_->GetItemText(static_cast<std::int16_t>(item)) == driverName_;
  }
  if (!found) {
    // With no drivers listed the wanted selection is left untouched, so a later call can still
    // apply it. If there are drivers but not the wanted one, the first is taken and the inputs and
    // tool return to their defaults, as they were chosen for another driver.
    if (drivers == 0) {
      applying_ = false;
      return;
    }
    driverName_ = driverMenu_->GetItemText(1);
    tool_ = 0;
    left_ = 0;
    right_ = 1;
  }
  if (force || driverMenu_->GetSelectedItemText() != driverName_) driverMenu_->SelectByName(driverName_);
  // The menus choose as a user would, so the capture and values 16 and 17 follow.
  for (auto [menu, choice] : {std::pair{leftMenu_.get(), left_}, std::pair{rightMenu_.get(), right_}}) {
    // Index 0 means nothing is selected, so the menu's number is no proof of a choice, even when
    // it equals the wanted one.
    if (force || menu->GetSelectedIndex() == 0 || menu->GetSelectedRefCon() != choice) {
      menu->MenuItemSelected(nullptr, menu->FindItemByRefCon(choice), choice);
    }
  }
  // The item is only set here, so the window manager is told directly, as ToolChosen does for a
  // user's choice.
  if (force || analysisMenu_->GetSelectedRefCon() != tool_ || analysisMenu_->GetSelectedIndex() == 0) {
    analysisMenu_->SetSelectedItem(analysisMenu_->FindItemByRefCon(tool_));
    if (windowManager_) windowManager_->MakeActive(true, tool_);
    analysisMenu_->Invalidate();
  }
  applying_ = false;
}

// The reverse of ApplySelection: takes the fields from the menus. A menu with nothing selected
// reads as 0.
void SNGhostSetup::ReadSelection() {
  driverName_ = driverMenu_->GetSelectedItemText();
  left_ = leftMenu_->GetSelectedIndex() ? leftMenu_->GetSelectedRefCon() : 0;
  right_ = rightMenu_->GetSelectedIndex() ? rightMenu_->GetSelectedRefCon() : 0;
  tool_ = analysisMenu_->GetSelectedIndex() ? analysisMenu_->GetSelectedRefCon() : 0;
}

void SNGhostSetup::ToolChosen(std::int32_t tool) {
  tool_ = tool;
  if (windowManager_) windowManager_->MakeActive(true, tool);
}

void SNGhostSetup::DriverChosen(SNDeviceSelectMenu* menu, const DeviceInfo& entry) {
  StreamListener* listener = Listener();
  if (menu != driverMenu_.get() || !listener) return;
  // Noted before the driver opens: if opening it brings ChannelsChanged, ApplySelection must look
  // for the new name, or it would select the old driver again.
  driverName_ = entry.name;
  listener->OpenDriver(entry);
}

void SNGhostSetup::InputChosen(SNInputSelectMenu* menu, std::int32_t index, const ChannelEntry& entry) {
  StreamListener* listener = Listener();
  if (!listener) return;
  const auto& inputs = listener->Inputs();
  // The menu may have been filled from an earlier list, so the position must exist in the current
  // one and hold the same channel. With two inputs, index 2 is refused, and so is index 1 if
  // another channel now stands there.
  if (index < 0 || index >= static_cast<std::int32_t>(inputs.size()) || !inputs[index].SameChannel(entry)) return;
  const bool left = menu == leftMenu_.get();
  if (!left && menu != rightMenu_.get()) return;
  // The value is missing until ListenToDevice has run; the listener still gets the input then.
  if (Value* value = left ? leftValue_ : rightValue_) value->SetFromControl(static_cast<float>(index), 0, this);
  left ? listener->SetLeftInput(entry, true) : listener->SetRightInput(entry, true);
}

void SNGhostSetup::Draw(Grandel::DrawingContext& context) {
  const Rect bounds = GetBounds();
  context.FillRect(bounds, kBackground);
  if (Grandel::PngImageWin* logo = Grandel::GetPngImage("GrayLogo")) {
    // The logo starts 90 in from the right edge, at 676 on a panel 766 wide, and so moves with the
    // panel's width.
    context.DrawImage(*logo, Point{bounds.x + bounds.width - 90, bounds.y + 8});
  }
}

void SNGhostSetup::ValueChanged(Value* value, float display) {
  // Needed because leftValue_ and rightValue_ may be null themselves, and a null value would then
  // match one of them.
  if (!value) return;
  if (value == leftValue_) {
    left_ = static_cast<std::int32_t>(display);
    leftMenu_->SelectChannel(left_);
  } else if (value == rightValue_) {
    right_ = static_cast<std::int32_t>(display);
    rightMenu_->SelectChannel(right_);
  }
}

void SNGhostSetup::DriversChanged(const std::vector<DeviceInfo>& drivers) {
  StreamListener* listener = Listener();
  if (!listener) return;
  // Rebuilt before the selection is applied, since ApplySelection searches the menu's items. A
  // wanted driver that has left the list is replaced there by the first one.
  driverMenu_->Rebuild(drivers, listener->CurrentDriver());
  ApplySelection(false);
}

void SNGhostSetup::InterfaceNoticeChanged(const UString& notice) {
  notice_ = notice;
  noticeLabel_.SetText(notice);
  noticeLabel_.SizeToText();
  // An empty notice hides the label.
  noticeLabel_.SetVisible(!notice.empty());
  noticeLabel_.Invalidate();
  // The label has just been resized to its text, so a shorter notice leaves part of the old one
  // outside it; redrawing the panel clears that.
  Invalidate();
}

void SNGhostSetup::ChannelsChanged(const std::vector<ChannelEntry>& channels) {
  StreamListener* listener = Listener();
  if (!listener) return;
  // Both menus are filled from the new list before ApplySelection looks for left_ and right_ in
  // them; only a menu whose selection differs is chosen again.
  leftMenu_->Rebuild(channels, listener->LeftInput());
  rightMenu_->Rebuild(channels, listener->RightInput());
  ApplySelection(false);
}
