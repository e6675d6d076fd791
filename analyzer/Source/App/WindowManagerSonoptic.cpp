/*
 * Opens the Setup window with its panel, swaps tool windows in the panel's tool area and takes
 * everything down again. DeviceChanged supplies the title and the preference group before it opens
 * the window. Opening restores the window's place and then the saved choices, and CloseAll writes
 * both back under the same group. Close and the close button both end in CloseAll and a request to
 * the owner.
 */
#include "analyzer/Source/App/WindowManagerSonoptic.h"

#include <algorithm>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/DeviceControllerClient.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/App/SNGhostSetup.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/Preference.h"
#include "platform/base/ShowCommands.h"
#include "platform/gui/Windows.h"

namespace {

constexpr Grandel::Command kClose{2, 2};

}  // namespace

WindowManagerSonoptic::WindowManagerSonoptic(DeviceControllerClient* owner, Grandel::RequestHandler* next,
                                             Device* device, ToolWindowFactories factories)
    : Grandel::RequestHandler(next), device_(device), owner_(owner), factories_(std::move(factories)) {}

WindowManagerSonoptic::~WindowManagerSonoptic() { CloseAll(); }

void WindowManagerSonoptic::DeviceChanged() {
  if (!device_) return;
  title_ = device_->GetName();
  group_ = device_->GetUID();
  OpenSetupWindow();
}

void WindowManagerSonoptic::OpenSetupWindow() {
  if (window_) return;
  UString title = title_;
  title += std::string(" - ");
  title += Grandel::LocalizedString("Setup");
  window_ = std::make_unique<Grandel::Window>(this, title, kSetupWidth, kSetupHeight, kSetupFlags, nullptr);
  Grandel::Preference preference(group_);
  std::int32_t top = 0;
  std::int32_t left = 0;
  // Both halves must be stored; with one missing the window stays where it was created.
  if (preference.GetInt(Grandel::PreferenceKey("SetupWindowTop"), top) && preference.GetInt(Grandel::PreferenceKey("SetupWindowLeft"), left)) {
    window_->SetPosition(Point{static_cast<float>(left), static_cast<float>(top)});
  }
  auto setup = std::make_unique<SNGhostSetup>(this, device_, window_->Root(), this, owner_);
  setup_ = std::move(setup);
  setup_->ListenToDevice();
  ShowWindow(window_->Handle(), SW_SHOW);
  window_->Root().SetVisible(true);
  SetFocus(window_->Root().State().Window());
  // Comes last, because a restored tool goes through MakeActive, which needs setup_ in place and
  // the tool area it holds.
  setup_->LoadSelection(preference);
}

// Acts only on a request to activate a tool in range that is not already shown. A choice of -1
// returns before the others are destroyed, so it closes nothing.
void WindowManagerSonoptic::MakeActive(bool active, std::int32_t tool) {
  if (!active || tool < 0 || tool >= kToolCount || tools_[tool]) return;
  for (std::int32_t other = 0; other < kToolCount; ++other) {
    // The old tool goes before the new one is built, as both would live in the same tool area.
    if (other != tool) tools_[other].reset();
  }
  if (!factories_[tool] || !setup_) return;
  Grandel::View& area = setup_->ToolArea();
  const Size size = area.GetSize();
  NVEQAnalysisController* controller = owner_ ? owner_->GetAnalysisController() : nullptr;
  tools_[tool] = factories_[tool](AnalysisWindowArgs{&area, device_, this, controller, size.width, size.height});
  if (tools_[tool]) tools_[tool]->AttachToDevice();
}

void WindowManagerSonoptic::ResizeToolArea(const Size& size) {
  if (!setup_ || !window_) return;
  Grandel::View& area = setup_->ToolArea();
  area.SetSize(size);
  // The panel and the window take in the strip above the area: 115 + 400 gives a height of 515.
  const float top = area.GetFrame().y;
  setup_->SetSize(size.width, top + size.height);
  window_->SetContentSize(static_cast<unsigned>(size.width), static_cast<unsigned>(top + size.height));
}

void WindowManagerSonoptic::CloseAll() {
  // Tools, panel, window: each lives inside the next, so the innermost goes first. The choices are
  // read before the panel is destroyed, the place before the window is. A second call, as from the
  // destructor, finds setup_ and window_ null and saves nothing.
  for (auto& tool : tools_) tool.reset();
  Grandel::Preference preference(group_);
  if (setup_) {
    preference.SetString(Grandel::PreferenceKey("Device"), setup_->DriverName());
    preference.SetInt(Grandel::PreferenceKey("LChan"), setup_->LeftChoice());
    preference.SetInt(Grandel::PreferenceKey("RChan"), setup_->RightChoice());
    preference.SetInt(Grandel::PreferenceKey("ActiveAnalysisView"), setup_->ToolChoice());
    setup_.reset();
  }
  if (window_) {
    RECT frame{};
    GetWindowRect(window_->Handle(), &frame);
    preference.SetInt(Grandel::PreferenceKey("SetupWindowTop"), static_cast<std::int32_t>(std::min<float>(frame.top, frame.bottom)));
    preference.SetInt(Grandel::PreferenceKey("SetupWindowLeft"), static_cast<std::int32_t>(std::min<float>(frame.left, frame.right)));
    ShowWindow(window_->Handle(), SW_HIDE);
    window_->Root().SetVisible(false);
    SetFocus(window_->Root().State().Window());
    window_.reset();
  }
}

void WindowManagerSonoptic::WindowClosedNotification(Grandel::Window* window) {
  // Another window leaves this one open, but the owner is asked to close either way.
  if (window && window == window_.get()) CloseAll();
  if (owner_) owner_->CloseRequested();
}

void WindowManagerSonoptic::WindowActivationChanged(Grandel::Window*, bool active) {
  // The chain asks the handler in focus to resign first and keeps it when it refuses.
  if (active) Grandel::ChainOfCommand::Instance().SetFocus(this);
}

bool WindowManagerSonoptic::CanHandle(const Grandel::Command& command) { return command == kClose; }

bool WindowManagerSonoptic::HandleCommand(const Grandel::Command& command) {
  if (!(command == kClose)) return false;
  CloseAll();
  if (owner_) owner_->CloseRequested();
  return true;
}
