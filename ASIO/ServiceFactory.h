#pragma once
// The driver's process-wide watch of the audio interfaces: the list of device
// services present, in the order they appeared, so that a driver object can
// take the first. A change after which the current driver's init would take
// another interface than the one it took (that one went, or one the host
// prefers came) asks its host to reset; any other change would only cost the
// host the audio of a reset that takes the same interface again. It lives on
// a work-loop thread of its own while at least one driver object exists.

#include <memory>
#include <string>
#include <vector>

#include "ASIO/DeviceAccess.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "platform/win32/Windows.h"

namespace asio_driver {

class AVBASIO;

class ServiceFactory : public WorkLoopThread, public ServiceListener {
 public:
  ServiceFactory();
  ~ServiceFactory() override;

  // Under the watch lock: makes `driver` the current driver and answers the
  // service of the first interface of `preferred` (identifiers, any case)
  // that is listed, else the first service (none when the list is empty).
  // The current driver is asked to reset when that answer changes.
  NetIOService AttachDriver(AVBASIO* driver, const std::vector<std::string>& preferred = {});
  // Under the watch lock: forgets `driver` when it is the current one.
  void DetachDriver(AVBASIO* driver);

  // Waits up to `milliseconds` for the first scan to have reported everything present.
  void WaitForFirstScan(DWORD milliseconds);

  void ServiceAdded(const NetIOService& service) override;
  void ServiceRemoved(const NetIOService& service) override;

 protected:
  void LoopStarted() override;
  void LoopExiting() override;

 private:
  // The service an init with `preferred` takes now.
  NetIOService ChooseLocked(const std::vector<std::string>& preferred) const;
  // After a change of the list: the current driver's host resets when its init would take another service now.
  void ResetIfAnotherWouldBeTakenLocked();

  CRITICAL_SECTION lock_;
  std::vector<NetIOService> services_;
  AVBASIO* currentDriver_ = nullptr;
  // What the current driver asked for at its init, and what an init would
  // take as its host last knew (what the init took, until a reset was asked).
  std::vector<std::string> preferred_;
  NetIOService taken_;
  // Set when the first scan ran to its end: an interface it reports after
  // the first is in the list before any init looks.
  HANDLE firstScan_;
  // Queued behind the first scan on the watch's thread, so it runs when that scan is over.
  WorkLoopItem firstScanPassed_;
  std::unique_ptr<ServiceNotifications> notifications_;
};

// Test seams around the watch's lifetime: `creating` runs on the thread that
// creates the watch, before the watch is published; `waiting` on a thread
// whose new driver object must wait for another thread's creation or deletion.
struct WatchLifetimeHooks {
  void (*creating)() = nullptr;
  void (*waiting)() = nullptr;
};
void SetWatchLifetimeHooks(const WatchLifetimeHooks& hooks);
const WatchLifetimeHooks& CurrentWatchLifetimeHooks();

// The process's watch; null while no driver object exists.
ServiceFactory* CurrentServiceFactory();
// Creates, starts and publishes the watch after its first scan (at most 2 s).
void CreateServiceFactory();
void DestroyServiceFactory();

}  // namespace asio_driver
