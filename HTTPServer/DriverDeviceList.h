#pragma once

#include "DriverCommon/Client/NetIOServicePnP.h"
#include "HTTPServer/DeviceSource.h"

// The interfaces as the kernel driver reports them: its device services,
// each with the identifier read from the interface when it appears.
class DriverDeviceList : public DeviceListSource, private NetIOServicePnP {
 public:
  ~DriverDeviceList() override;

  void Start(WorkLoop* loop, DeviceListListener* listener) override;
  // Waits for a scan in progress; call it from outside the scan.
  void Stop() override;

 private:
  void ServiceAdded(const NetIOService& service) override;
  void ServiceRemoved(const NetIOService& service) override;

  DeviceListListener* listener_ = nullptr;
};
