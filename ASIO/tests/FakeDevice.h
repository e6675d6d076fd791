#pragma once
// A driver client library stand-in for the driver's tests: interfaces the test
// adds and removes, and 'IOIO' clients on the fake driver, which records what
// the driver asks of them and plays the driver's events.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ASIO/DeviceAccess.h"
#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"

namespace asio_driver::testing {

// Installs itself as the driver's device access for its lifetime.
class FakeDeviceAccess : public DeviceAccess {
 public:
  FakeDeviceAccess();
  ~FakeDeviceAccess() override;

  std::unique_ptr<NetIOServiceClient> CreateClient(const NetIOService& service, std::uint32_t clientType, void* user,
                                                   ClientCallback callback) override;
  std::unique_ptr<ServiceNotifications> WatchServices(ServiceListener* listener, WorkLoop* loop) override;

  // Present at the next watch's first scan; reported at once to a running watch.
  void AddService(const NetIOService& service);
  void RemoveService(const NetIOService& service);
  // Waits until a watch has reported the services present when it started.
  void WaitForFirstScan();

  // Its clients answer with 8 in, 8 out, 48000 Hz, 64 frames, locked.
  const std::shared_ptr<driver_testing::FakeDriver> driver = std::make_shared<driver_testing::FakeDriver>();
  // The last client made.
  driver_testing::FakeNetIOServiceClient* client = nullptr;

 private:
  class Notifications;
  std::mutex mutex_;
  std::condition_variable scanned_;
  bool firstScanDone_ = false;
  std::vector<NetIOService> services_;
  ServiceListener* listener_ = nullptr;
};

inline const NetIOService kFirstInterface{0x101, "0123456789ABCDEF"};
inline constexpr std::uint32_t kAdapterStoppingEvent = 1;
inline constexpr std::uint32_t kEnginePropertiesEvent = 2;
inline constexpr std::uint32_t kChannelNamesEvent = 3;

}  // namespace asio_driver::testing
