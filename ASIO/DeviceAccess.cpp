#include "ASIO/DeviceLink.h"

#include <atomic>

namespace asio_driver {
namespace {

// Until the driver is joined to the client library it finds no interface:
// every watch reports nothing and no client can be made.
class NoDeviceAccess : public DeviceAccess {
 public:
  std::unique_ptr<AudioDeviceClient> CreateClient(const DeviceService&, std::uint32_t, void*,
                                                  AudioDeviceClient::ClientCallback) override {
    return nullptr;
  }
  std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener*, WorkLoop*) override {
    return std::make_unique<ServiceNotifications>();
  }
};

NoDeviceAccess gDefaultAccess;
std::atomic<DeviceAccess*> gAccess{&gDefaultAccess};

}  // namespace

DeviceAccess& CurrentDeviceAccess() { return *gAccess.load(); }

void SetDeviceAccess(DeviceAccess* access) { gAccess.store(access ? access : &gDefaultAccess); }

}  // namespace asio_driver
