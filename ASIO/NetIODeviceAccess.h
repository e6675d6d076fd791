#pragma once
// The driver's device access over the driver client library: 'IOIO' clients
// are NetIOServiceClients and the watch is a NetIOServicePnP on the watch's
// own loop.

#include "ASIO/DeviceLink.h"

namespace asio_driver {

class NetIODeviceAccess : public DeviceAccess {
 public:
  std::unique_ptr<AudioDeviceClient> CreateClient(const DeviceService& service, std::uint32_t clientType, void* user,
                                                  AudioDeviceClient::ClientCallback callback) override;
  std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) override;
};

}  // namespace asio_driver
