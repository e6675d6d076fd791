#pragma once
// Waits out a run while the interface is there: the driver's "adapter
// stopping" event (the interface is being pulled) ends the wait early.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "WDM/public/ControlRecords.h"

namespace audioclient {

class InterfaceWatch {
 public:
  // The clients' event callback; `user` is the watch.
  static void OnEvent(void* user, std::uint32_t type, const void*, std::uint32_t) {
    if (type != kAdapterStopping) return;
    auto* watch = static_cast<InterfaceWatch*>(user);
    {
      std::lock_guard guard(watch->lock_);
      watch->gone_ = true;
    }
    watch->changed_.notify_all();
  }

  // False when the interface went before `duration` had passed.
  bool WaitWhileThere(std::chrono::duration<double> duration) {
    std::unique_lock guard(lock_);
    return !changed_.wait_for(guard, duration, [this] { return gone_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool gone_ = false;
};

}  // namespace audioclient
