#pragma once
// The interfaces a rack holds, by physical device, under the rack's one lock:
// plugging holds it throughout, and every look-up runs with it held, so an
// interface is never pulled while it is used.

#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel/IoTypes.h"

namespace kernelhost {

template <typename Plugged>
class RackTable {
 public:
  using Pull = void (*)(Plugged& plugged);

  explicit RackTable(Pull pull) : pull_(pull) {}
  ~RackTable() {
    std::lock_guard guard(lock_);
    for (auto& [physical, plugged] : plugged_) pull_(plugged);
  }
  RackTable(const RackTable&) = delete;
  RackTable& operator=(const RackTable&) = delete;

  // Pulls an interface that never made it into the table.
  void PullOne(Plugged& plugged) { pull_(plugged); }
  // Held by a plug from its start to its AddLocked.
  std::mutex& Lock() { return lock_; }
  void AddLocked(PDEVICE_OBJECT physical, Plugged plugged) { plugged_.emplace(physical, std::move(plugged)); }
  // Pulls the interface out; false when it is not in the table.
  bool Remove(PDEVICE_OBJECT physical) {
    std::lock_guard guard(lock_);
    auto found = plugged_.find(physical);
    if (found == plugged_.end()) return false;
    pull_(found->second);
    plugged_.erase(found);
    return true;
  }
  // Calls `use` with the interface, the lock held; false when it is not in the table.
  template <typename Use>
  bool With(PDEVICE_OBJECT physical, Use&& use) {
    std::lock_guard guard(lock_);
    auto found = plugged_.find(physical);
    if (found == plugged_.end()) return false;
    use(found->second);
    return true;
  }

 private:
  const Pull pull_;
  std::mutex lock_;
  std::map<PDEVICE_OBJECT, Plugged> plugged_;
};

}  // namespace kernelhost
