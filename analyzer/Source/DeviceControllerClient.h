#pragma once
// How the window manager, the setup panel and the analysis controller reach
// the controller that owns them and their device.

class Device;
class DeviceListManagerClient;
class NVEQAnalysisController;
class StreamListener;
class WindowManagerSonoptic;

class DeviceControllerClient {
 public:
  virtual ~DeviceControllerClient() = default;
  virtual void DeviceStateChanged() = 0;
  virtual DeviceListManagerClient* GetListClient() = 0;
  virtual void WindowActivationChanged(bool active) = 0;
  // The windows are closed: the program ends.
  virtual void CloseRequested() = 0;
  virtual Device* GetDevice() = 0;
  virtual NVEQAnalysisController* GetAnalysisController() = 0;
  virtual StreamListener* GetStreamListener() = 0;
  virtual WindowManagerSonoptic* GetWindowManager() = 0;
};
