/*
 * Builds the device, the analysis, the capture listener, the windows and the undo list, and joins
 * them with plain pointers: the listener feeds the analysis, and the windows get the device and
 * this controller. Because those pointers do not own, each object is destroyed before the ones it
 * was given. Window events pass through here to the list client.
 */
#include "analyzer/Source/App/DeviceController.h"

#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/StreamListener.h"
#include "analyzer/Source/UndoListManager.h"
#include "analyzer/Source/Value.h"
#include "analyzer/Source/App/WindowManagerSonoptic.h"

DeviceController::DeviceController(DeviceListManagerClient* client, Grandel::RequestHandler* next,
                                   GrandelMenuAdder* nextAdder, const DeviceInfo& info, DeviceParts parts)
    : Grandel::RequestHandler(next),
      GrandelMenuAdder(nextAdder),
      info_(info),
      trace_(parts.trace ? std::move(parts.trace) : [](const char*) {}),
      client_(client) {
  device_ = std::make_unique<DeviceGhost>(info_);
  trace_("device");
  analysis_ = std::make_unique<NVEQAnalysisController>(this);
  trace_("analysis controller");
  listener_ = std::make_unique<StreamListener>(device_.get());
  listener_->SetAudioProcessor(analysis_.get());
  // The ghost's own name is no capture driver: nothing opens here; the
  // setup panel opens the saved or first driver.
  listener_->OpenDriver(info_);
  listener_->SelectLeftInputByName(UString(u"Input 1"));
  listener_->SelectRightInputByName(UString(u"Input 2"));
  trace_("listener");
  windows_ = std::make_unique<WindowManagerSonoptic>(this, this, device_.get(), std::move(parts.tools));
  windows_->DeviceChanged();
  trace_("window manager");
  // The device gets its client only now, when the analysis, listener and windows that the client's
  // getters return all exist.
  device_->SetControllerClient(this);
  undo_ = std::make_unique<UndoListManager>(this);
  device_->SetUndoList(undo_.get());
  device_->ForEachValue(Device::kRegisterWithUndoList);
  trace_("undo list");
}

DeviceController::~DeviceController() {
  // Cleared first, so an activation or close event that arrives during the teardown no longer
  // reaches the list client.
  client_ = nullptr;
  if (watched_) watched_->RemoveListener(this);
  undo_.reset();
  device_->SetUndoList(nullptr);
  trace_("~undo list");
  windows_.reset();
  trace_("~window manager");
  // The listener holds plain pointers to the analysis and the device, so it goes before both.
  listener_.reset();
  trace_("~listener");
  analysis_.reset();
  trace_("~analysis controller");
  device_.reset();
  trace_("~device");
}

void DeviceController::ValueChanged(Value* value, float) {
  if (value && value == watched_ && GetNextAdder()) GetNextAdder()->UpdateMenus();
}

void DeviceController::DeviceStateChanged() {
  // Null while the window manager is being built or destroyed, when a device change can still
  // arrive.
  if (windows_) windows_->DeviceStateChanged();
}

void DeviceController::WindowActivationChanged(bool active) {
  if (client_) client_->WindowActivationChanged(this, active);
}

void DeviceController::CloseRequested() {
  if (client_) client_->DeviceControllerClosing(this);
}

Device* DeviceController::GetDevice() { return device_.get(); }
