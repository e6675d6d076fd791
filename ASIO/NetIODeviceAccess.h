#pragma once
// The driver's device access over the driver client library: its clients and
// a NetIOServicePnP on the watch's own loop.

#include "ASIO/DeviceAccess.h"

namespace asio_driver {

class NetIODeviceAccess : public DeviceAccess {
 public:
  std::unique_ptr<NetIOServiceClient> CreateClient(const NetIOService& service, std::uint32_t clientType, void* user,
                                                   ClientCallback callback) override;
  std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) override;
};

}  // namespace asio_driver
