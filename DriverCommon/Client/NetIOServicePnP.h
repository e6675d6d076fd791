#pragma once
// Base of everything that follows the driver's device services as they come
// and go. Notifications run on a work loop: each scan reports the services
// added since the last scan (in the driver's order), then those removed.

#include <cstdint>
#include <memory>
#include <vector>

#include "DriverCommon/Client/NetIOService.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "DriverCommon/WorkLoop/WorkItem.h"

class NetIOServicePnP {
 public:
  class Impl;

  NetIOServicePnP();
  virtual ~NetIOServicePnP();
  NetIOServicePnP(const NetIOServicePnP&) = delete;
  NetIOServicePnP& operator=(const NetIOServicePnP&) = delete;

  // Replaces the current notifications; with `enable` and a loop, scans at
  // once on that loop and after every change. Not from ServiceAdded/Removed.
  void EnableNotifications(bool enable, WorkLoop* loop);

  virtual void ServiceAdded(const NetIOService& service) = 0;
  virtual void ServiceRemoved(const NetIOService& service) = 0;

 private:
  std::unique_ptr<Impl> impl_;
};

class NetIOServicePnP::Impl final : public NetIOUserServiceHost::NetIOServiceHostPnPImpl {
 public:
  Impl(NetIOServicePnP& owner, WorkLoop* loop);
  // Unregisters, cancels a pending scan and waits for one in progress.
  ~Impl();

  void ServicesChanged() override;

 private:
  static void Rescan(WorkLoopItem* item, void* self);

  NetIOServicePnP& owner_;
  WorkItem scan_;
  std::vector<std::uint32_t> known_;
};
