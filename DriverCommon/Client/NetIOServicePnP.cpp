/*
 * Works out which device services came or went by comparing the host's current list with that of
 * the scan before. A change only triggers the work item; the comparison and the notifications run
 * in Rescan on the work loop.
 */
#include "DriverCommon/Client/NetIOServicePnP.h"

#include <algorithm>

#include "WDM/public/ControlRecords.h"

NetIOServicePnP::NetIOServicePnP() = default;

NetIOServicePnP::~NetIOServicePnP() { EnableNotifications(false, nullptr); }

void NetIOServicePnP::EnableNotifications(bool enable, WorkLoop* loop) {
  // The old Impl goes before a new one is made, so two never report to one owner.
  impl_.reset();
  if (enable && loop) impl_ = std::make_unique<Impl>(*this, loop);
}

NetIOServicePnP::Impl::Impl(NetIOServicePnP& owner, WorkLoop* loop) : owner_(owner) {
  scan_.Init(loop, Rescan, this);
  // Listening before the first scan: a change that comes before the scan
  // looks is seen by it, and one after it starts another.
  NetIOUserServiceHost::Instance().AddListener(this);
  scan_.Trigger();
}

NetIOServicePnP::Impl::~Impl() {
  // Unregistered first, so that no change can trigger the scan again after it is cancelled.
  NetIOUserServiceHost::Instance().RemoveListener(this);
  scan_.Cancel();
  scan_.WaitUntilIdle();
  scan_.Detach();
}

void NetIOServicePnP::Impl::ServicesChanged() { scan_.Trigger(); }

void NetIOServicePnP::Impl::Rescan(WorkLoopItem*, void* context) {
  auto* self = static_cast<Impl*>(context);
  auto& host = NetIOUserServiceHost::Instance();
  if (!host.IsOpen()) host.Open();
  std::vector<std::uint32_t> now;
  // If the host cannot be opened the list stays empty, and every known service is reported
  // removed.
  if (host.IsOpen()) now = host.MatchServices(kDeviceServiceClassName);
  auto absent = [](const std::vector<std::uint32_t>& list, std::uint32_t id) {
    return std::find(list.begin(), list.end(), id) == list.end();
  };
  // With 3 and 5 known and 5 and 8 found, 8 is added, then 3 is removed.
  for (auto id : now) {
    if (absent(self->known_, id)) self->owner_.ServiceAdded(NetIOService(id));
  }
  for (auto id : self->known_) {
    if (absent(now, id)) self->owner_.ServiceRemoved(NetIOService(id));
  }
  self->known_ = std::move(now);
}
