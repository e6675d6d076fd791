#pragma once
// The program's one device and everything built for it: the device, the
// analysis controller, the capture, the window manager and the undo list,
// created in that order and destroyed in exactly the reverse.

#include <memory>

#include "analyzer/Source/AnalysisToolWindow.h"
#include "analyzer/Source/DeviceControllerClient.h"
#include "analyzer/Source/DeviceInfo.h"
#include "analyzer/Source/GrandelMenuAdder.h"
#include "analyzer/Source/UIControl.h"
#include "analyzer/framework/RequestHandler.h"

class DeviceGhost;
class NVEQAnalysisController;
class StreamListener;
class UndoListManager;
class WindowManagerSonoptic;

class DeviceListManagerClient {
 public:
  virtual ~DeviceListManagerClient() = default;
  virtual void WindowActivationChanged(class DeviceController* controller, bool active) = 0;
  virtual void DeviceControllerClosing(class DeviceController* controller) = 0;
};

// What the controller builds, in order; tests see each step.
struct DeviceParts {
  ToolWindowFactories tools;
  // Called with the object's name as each is built and destroyed.
  std::function<void(const char* event)> trace;
};

class DeviceController : public Grandel::RequestHandler,
                         public GrandelMenuAdder,
                         public DeviceControllerClient,
                         public UIControl {
 public:
  DeviceController(DeviceListManagerClient* client, Grandel::RequestHandler* next, GrandelMenuAdder* nextAdder,
                   const DeviceInfo& info, DeviceParts parts = {});
  ~DeviceController() override;
  DeviceController(const DeviceController&) = delete;
  DeviceController& operator=(const DeviceController&) = delete;

  std::int32_t GetMenuCount() override { return 0; }
  Grandel::OSMenuHandle GetMenu(std::int32_t) override { return Grandel::OSMenuHandle::None(); }
  void ValueChanged(Value* value, float display) override;

  void DeviceStateChanged() override;
  DeviceListManagerClient* GetListClient() override { return client_; }
  void WindowActivationChanged(bool active) override;
  void CloseRequested() override;
  Device* GetDevice() override;
  NVEQAnalysisController* GetAnalysisController() override { return analysis_.get(); }
  StreamListener* GetStreamListener() override { return listener_.get(); }
  WindowManagerSonoptic* GetWindowManager() override { return windows_.get(); }

 private:
  DeviceInfo info_;
  std::function<void(const char*)> trace_;
  std::unique_ptr<DeviceGhost> device_;
  std::unique_ptr<NVEQAnalysisController> analysis_;
  std::unique_ptr<StreamListener> listener_;
  std::unique_ptr<WindowManagerSonoptic> windows_;
  std::unique_ptr<UndoListManager> undo_;
  DeviceListManagerClient* client_;
  Value* watched_ = nullptr;
};
