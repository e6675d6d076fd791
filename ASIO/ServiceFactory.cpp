/*
 * Keeps the list of present services in step with the watch's reports and picks the one a driver's
 * init takes. Reports come on the loop's thread while drivers may attach and detach on others, so
 * the list, the current driver and its choice are used only under one lock.
 */
#include "ASIO/ServiceFactory.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "ASIO/AVBASIO.h"
#include "DriverCommon/Client/WithMutex.h"
#include "DriverCommon/Log/Log.h"

namespace asio_driver {
namespace {

std::atomic<ServiceFactory*> gServiceFactory{nullptr};
// Long enough for a loaded machine's first scan; a scan that ends sooner ends the wait.
constexpr DWORD kFirstScanWait = 2000;
WatchLifetimeHooks gHooks;

}  // namespace

// The event resets itself once it has released a waiter. It must be declared before the work item,
// which receives its handle here.
ServiceFactory::ServiceFactory()
    : firstScan_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      firstScanPassed_([](WorkLoopItem*, void* event) { SetEvent(static_cast<HANDLE>(event)); }, firstScan_) {
  TESSARO_LOG(kLogInfo, "ServiceFactory::ServiceFactory\n");
  InitializeCriticalSection(&lock_);
}

ServiceFactory::~ServiceFactory() {
  TESSARO_LOG(kLogInfo, "ServiceFactory::~ServiceFactory\n");
  // Stopped first, since the loop's thread uses the event, the lock and this class's overrides.
  Stop();
  CloseHandle(firstScan_);
  DeleteCriticalSection(&lock_);
}

NetIOService ServiceFactory::AttachDriver(AVBASIO* driver, const std::vector<std::string>& preferred) {
  WithMutex hold(&lock_);
  currentDriver_ = driver;
  preferred_ = preferred;
  taken_ = ChooseLocked(preferred_);
  return taken_;
}

// The host's order beats the list's: with A, C and B listed, wanting B then C takes B, and wanting
// only D falls back to A.
NetIOService ServiceFactory::ChooseLocked(const std::vector<std::string>& preferred) const {
  for (const std::string& identifier : preferred) {
    const auto named = std::find_if(services_.begin(), services_.end(), [&](const NetIOService& service) {
      // The casts keep characters above 127 from reaching tolower as negative values, which it
      // does not allow.
      return std::ranges::equal(service.UID(), identifier, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
    });
    if (named != services_.end()) return *named;
  }
  return services_.empty() ? NetIOService{} : services_.front();
}

void ServiceFactory::DetachDriver(AVBASIO* driver) {
  WithMutex hold(&lock_);
  // A driver that another has since replaced must not clear its successor.
  if (currentDriver_ == driver) currentDriver_ = nullptr;
}

void ServiceFactory::WaitForFirstScan(DWORD milliseconds) { WaitForSingleObject(firstScan_, milliseconds); }

void ServiceFactory::LoopStarted() {
  notifications_ = CurrentDeviceAccess().WatchServices(this, Loop());
  // Triggered after the watch is made; queued earlier, it could signal before the scan had
  // reported anything.
  Loop()->Trigger(&firstScanPassed_);
}

void ServiceFactory::LoopExiting() {
  Loop()->Cancel(&firstScanPassed_);
  notifications_.reset();
}

void ServiceFactory::ServiceAdded(const NetIOService& service) {
  WithMutex hold(&lock_);
  // Added at the end, so a newcomer changes the choice only when the list was empty or the host
  // prefers it.
  services_.push_back(service);
  ResetIfAnotherWouldBeTakenLocked();
}

void ServiceFactory::ServiceRemoved(const NetIOService& service) {
  WithMutex hold(&lock_);
  auto found = std::find(services_.begin(), services_.end(), service);
  if (found != services_.end()) services_.erase(found);
  ResetIfAnotherWouldBeTakenLocked();
}

void ServiceFactory::ResetIfAnotherWouldBeTakenLocked() {
  if (!currentDriver_) return;
  const NetIOService now = ChooseLocked(preferred_);
  if (now.ServiceId() == taken_.ServiceId()) return;
  // Asked once for each change of what an init would take.
  taken_ = now;
  // The lock is still held, so a DetachDriver on another thread waits until the request has
  // returned.
  currentDriver_->RequestReset();
}

void SetWatchLifetimeHooks(const WatchLifetimeHooks& hooks) { gHooks = hooks; }

const WatchLifetimeHooks& CurrentWatchLifetimeHooks() { return gHooks; }

ServiceFactory* CurrentServiceFactory() { return gServiceFactory.load(); }

// The check and the store are separate steps, so callers must not run this at the same time as
// each other.
void CreateServiceFactory() {
  if (gServiceFactory.load()) return;
  auto factory = std::make_unique<ServiceFactory>();
  factory->Start();
  // A timeout is not an error: the watch is published anyway, and later reports still fill the
  // list.
  factory->WaitForFirstScan(kFirstScanWait);
  if (gHooks.creating) gHooks.creating();
  gServiceFactory.store(factory.release());
}

// The pointer is taken out before the deletion, so nobody can fetch a watch that is being
// destroyed.
void DestroyServiceFactory() { delete gServiceFactory.exchange(nullptr); }

}  // namespace asio_driver
