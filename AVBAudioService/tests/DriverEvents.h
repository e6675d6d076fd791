#pragma once
// An audio client's view of the driver's events in an end-to-end test: the
// events are counted, and what the driver holds is read again at each event
// that announces a change of it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "AVBAudioService/tests/FirstService.h"

class EventCounter {
 public:
  // The client callback; `user` is the counter.
  static void Callback(void* user, std::uint32_t type, const void*, std::uint32_t) {
    auto* self = static_cast<EventCounter*>(user);
    std::lock_guard lock(self->mutex_);
    ++self->counts_[type];
    self->changed_.notify_all();
  }
  bool WaitFor(std::uint32_t type, int count,
               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return counts_[type] >= count; });
  }
  int Count(std::uint32_t type) {
    std::lock_guard lock(mutex_);
    return counts_[type];
  }

  // Whether `holds` (which reads from the driver) holds now or after one of
  // the next `type` events, within the patience. The driver stores a change
  // before it tells of it, so a read after the event sees it.
  template <typename Holds>
  bool HoldsAfterEvents(std::uint32_t type, Holds holds) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const int seen = Count(type);
      if (holds()) {
        return true;
      }
      if (!WaitFor(type, seen + 1, deadline)) {
        return false;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, int> counts_;
};
