/*
 * Connects the driver's device access to the client library. Clients come straight from the
 * library's own creation call, while a watch is an object whose lifetime turns the notifications
 * on and off and which hands each report to its listener.
 */
#include "ASIO/NetIODeviceAccess.h"

#include "DriverCommon/Client/NetIOServicePnP.h"

namespace asio_driver {
namespace {

class NetIOWatch : public ServiceNotifications, public NetIOServicePnP {
 public:
  // The listener is stored before notifications go on, because a report may follow at once.
  NetIOWatch(ServiceListener* listener, WorkLoop* loop) : listener_(listener) { EnableNotifications(true, loop); }
  // Turned off here, while the overrides that a report calls still exist.
  ~NetIOWatch() override { EnableNotifications(false, nullptr); }

  void ServiceAdded(const NetIOService& service) override { listener_->ServiceAdded(service); }
  void ServiceRemoved(const NetIOService& service) override { listener_->ServiceRemoved(service); }

 private:
  ServiceListener* listener_;
};

}  // namespace

std::unique_ptr<NetIOServiceClient> NetIODeviceAccess::CreateClient(const NetIOService& service,
                                                                    std::uint32_t clientType, void* user,
                                                                    ClientCallback callback) {
  return NetIOServiceClient::Create(service, clientType, user, callback);
}

std::unique_ptr<ServiceNotifications> NetIODeviceAccess::WatchServices(ServiceListener* listener, WorkLoop* loop) {
  return std::make_unique<NetIOWatch>(listener, loop);
}

}  // namespace asio_driver
