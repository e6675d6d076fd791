#pragma once
// How the driver reaches the driver client library: the 'IOIO' client opened
// on an interface's device service, and the watch that reports services as
// they come and go with the meanings of NetIOServicePnP. The process-wide
// DeviceAccess joins them to the library (NetIODeviceAccess; tests put in
// their own).

#include <cstdint>
#include <memory>

#include "DriverCommon/Client/NetIOServiceClient.h"

class WorkLoop;

namespace asio_driver {

class ServiceListener {
 public:
  virtual ~ServiceListener() = default;
  virtual void ServiceAdded(const NetIOService& service) = 0;
  virtual void ServiceRemoved(const NetIOService& service) = 0;
};

// Reports to its listener while it exists; its destruction waits for a report
// in progress.
class ServiceNotifications {
 public:
  virtual ~ServiceNotifications() = default;
};

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  // A closed client of `clientType` on the service.
  virtual std::unique_ptr<NetIOServiceClient> CreateClient(const NetIOService& service, std::uint32_t clientType,
                                                           void* user, ClientCallback callback) = 0;
  // Scans at once on `loop` and reports every change there, additions first.
  virtual std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) = 0;
};

// The access the driver uses; tests replace it (nullptr restores the default).
DeviceAccess& CurrentDeviceAccess();
void SetDeviceAccess(DeviceAccess* access);

}  // namespace asio_driver
