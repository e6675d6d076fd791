/*
 * Stands in for the device side of the driver, keeping a list of services in memory. Constructing
 * the object fills in the engine properties and installs it as the device access; destroying it
 * uninstalls it. Services added or removed by a test are passed on to the current listener, if
 * there is one. The list, the listener and the first-scan flag share one mutex, which is released
 * before the listener is called.
 */
#include "ASIO/tests/FakeDevice.h"

namespace asio_driver::testing {

class FakeDeviceAccess::Notifications : public ServiceNotifications {
 public:
  Notifications(FakeDeviceAccess* access, ServiceListener* listener) : access_(access) {
    std::vector<NetIOService> present;
    {
      // Setting the listener and copying the list under one lock means a service added at the same
      // moment is reported either by the loop below or by AddService, not by both or neither.
      std::lock_guard hold(access_->mutex_);
      access_->listener_ = listener;
      present = access_->services_;
    }
    for (const auto& service : present) listener->ServiceAdded(service);
    // Set only after the loop, so whoever waits for the first scan knows that the services present
    // have been reported.
    std::lock_guard hold(access_->mutex_);
    access_->firstScanDone_ = true;
    access_->scanned_.notify_all();
  }
  ~Notifications() override {
    std::lock_guard hold(access_->mutex_);
    access_->listener_ = nullptr;
  }

 private:
  FakeDeviceAccess* access_;
};

FakeDeviceAccess::FakeDeviceAccess() {
  AudioEngineProperties& properties = driver->properties;
  properties.fClockLocked = 1;
  properties.fCurrentSamplingRate = 48000;
  properties.fConfiguredSamplingRate = 48000;
  properties.fComputerInCalcCh = 8;
  properties.fComputerOutCalcCh = 8;
  properties.fSampleFramesPerCallback = 64;
  properties.fInSafetyOffset = 16;
  properties.fOutSafetyOffset = 24;
  SetDeviceAccess(this);
}

FakeDeviceAccess::~FakeDeviceAccess() { SetDeviceAccess(nullptr); }

std::unique_ptr<NetIOServiceClient> FakeDeviceAccess::CreateClient(const NetIOService& service,
                                                                   std::uint32_t clientType, void* user,
                                                                   ClientCallback callback) {
  auto made = std::make_unique<driver_testing::FakeNetIOServiceClient>(driver, service, clientType, user, callback);
  // A borrowed pointer to the latest client. The caller owns the object, so this is valid only as
  // long as the caller keeps it.
  client = made.get();
  return made;
}

std::unique_ptr<ServiceNotifications> FakeDeviceAccess::WatchServices(ServiceListener* listener, WorkLoop*) {
  return std::make_unique<Notifications>(this, listener);
}

void FakeDeviceAccess::AddService(const NetIOService& service) {
  ServiceListener* listener;
  {
    std::lock_guard hold(mutex_);
    services_.push_back(service);
    listener = listener_;
  }
  if (listener) listener->ServiceAdded(service);
}

void FakeDeviceAccess::WaitForFirstScan() {
  std::unique_lock hold(mutex_);
  // Returns at once if the scan is already over, as the flag is not cleared when a watcher goes
  // away.
  scanned_.wait(hold, [this] { return firstScanDone_; });
}

void FakeDeviceAccess::RemoveService(const NetIOService& service) {
  ServiceListener* listener;
  {
    std::lock_guard hold(mutex_);
    std::erase(services_, service);
    listener = listener_;
  }
  // Only the id is passed on, with the second field empty, so a listener has to match by id. It is
  // told even if the service was not in the list.
  if (listener) listener->ServiceRemoved(NetIOService{service.ServiceId(), ""});
}

}  // namespace asio_driver::testing
