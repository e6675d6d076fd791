/*
 * Builds the one device controller and its File menu, and turns Close, Quit and a closing
 * controller into a posted quit message. The application hands itself to the list as next handler,
 * next menu adder and client. At the start the File menu is filled first, and then the menu bar is
 * rebuilt.
 */
#include "analyzer/Source/App/VarlenApp.h"

#include "analyzer/framework/LocalizedStrings.h"
#include "platform/gui/Messages.h"

namespace {

const DeviceInfo kGhostDevice{u"Sonoptic", u"com_quvo_driver_ghost_Engine:1234567890", -1, 0};

}  // namespace

DeviceListManager::DeviceListManager(Grandel::RequestHandler* next, GrandelMenuAdder* nextAdder, VarlenAppClient* app,
                                     DeviceParts parts)
    : GrandelMenuAdder(nextAdder), Grandel::RequestHandler(next), app_(app) {
  file_.SetTitle(Grandel::LocalizedString("File"));
  controller_ = std::make_unique<DeviceController>(this, this, this, kGhostDevice, std::move(parts));
}

DeviceListManager::~DeviceListManager() {
  while (file_.GetItemCount() > 0) file_.RemoveItem(1);
  // Goes while the list is still whole, because the controller was given pointers to this object
  // in three roles.
  controller_.reset();
}

void DeviceListManager::RebuildFileMenu() {
  while (file_.GetItemCount() > 0) file_.RemoveItem(1);
  const std::int16_t close = file_.AppendItem(Grandel::LocalizedString("Close"));
  // The command travels as the item's data: the pair {2, 2} becomes 0x20002.
  file_.SetItemData(close, kClose.ItemData());
  file_.SetItemCommandKey(close, 'W');
}

void DeviceListManager::UpdateMenus() {
  RebuildFileMenu();
  GrandelMenuAdder::UpdateMenus();
}

std::int32_t DeviceListManager::GetMenuCount() { return 1 + (controller_ ? controller_->GetMenuCount() : 0); }

Grandel::OSMenuHandle DeviceListManager::GetMenu(std::int32_t index) {
  if (index == 0) return Grandel::OSMenuHandle::Sharing(file_.Get());
  return controller_ ? controller_->GetMenu(index) : Grandel::OSMenuHandle::None();
}

void DeviceListManager::DeviceControllerClosing(DeviceController*) {
  if (app_) app_->QuitApplication();
}

bool DeviceListManager::CanHandle(const Grandel::Command& command) { return command == kClose || command == kQuit; }

bool DeviceListManager::HandleCommand(const Grandel::Command& command) {
  if (!CanHandle(command)) return false;
  if (app_) app_->QuitApplication();
  return true;
}

VarlenApp::VarlenApp(const Grandel::AppStartInfo& start, DeviceParts parts)
    : Grandel::Application(start), GrandelMenuAdder(nullptr), lists_(this, this, this, std::move(parts)) {}

VarlenApp::~VarlenApp() { GetMenuBar().Clear(); }

// Only posts WM_QUIT and returns, so the caller goes on running with everything still alive.
void VarlenApp::Quit() { PostQuitMessage(0); }

void VarlenApp::QuitApplication() { PostQuitMessage(0); }

void VarlenApp::Starting() {
  lists_.RebuildFileMenu();
  Grandel::Application::RebuildMenus();
}
