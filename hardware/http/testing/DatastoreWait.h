#pragma once
// For tests that wait until a value reaches a simulated interface's datastore:
// woken by the datastore's own change listeners rather than by looking again
// and again.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "hardware/http/Datastore.h"

namespace hardware::http::testing {

// True once `path` holds `value`, false when `within` passes first.
inline bool WaitForValue(Datastore& datastore, const std::string& path, const DatastoreValue& value,
                         std::chrono::milliseconds within = std::chrono::seconds(10)) {
  std::mutex mutex;
  std::condition_variable changed;
  // Told under the mutex, so a change between a look and the wait is not missed.
  const Datastore::Subscription subscription =
      datastore.Subscribe([&](const std::string&, const DatastoreValue&, std::uint64_t) {
        std::lock_guard lock(mutex);
        changed.notify_all();
      });
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, within, [&] { return datastore.Get(path) == value; });
}

}  // namespace hardware::http::testing
