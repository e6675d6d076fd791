#pragma once
// The first device service of the driver that a test process hears of.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "DriverCommon/Client/NetIOServicePnP.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"

inline constexpr auto kPatience = std::chrono::seconds(20);

// Follows the driver's device services on a loop of its own from construction.
class FirstService : public NetIOServicePnP {
 public:
  FirstService() {
    loop_.Start();
    EnableNotifications(true, loop_.Loop());
  }
  ~FirstService() override { EnableNotifications(false, nullptr); }
  void ServiceAdded(const NetIOService& service) override {
    std::lock_guard lock(mutex_);
    if (!service_) {
      service_ = service;
    }
    changed_.notify_all();
  }
  void ServiceRemoved(const NetIOService&) override {}
  std::optional<NetIOService> Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return service_.has_value(); });
    return service_;
  }

 private:
  WorkLoopThread2 loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<NetIOService> service_;
};
