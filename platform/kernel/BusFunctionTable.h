#pragma once
// The functions a bus stand-in holds, by the physical device object the
// kernel made for each. A plug sets its function aside first: the driver
// starting on the device meets its physical device object before the plug
// returns, and the first look-up binds the two.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/kernel/IoTypes.h"

namespace platform::kernel {

template <typename Function, typename Mutex = std::mutex>
class BusFunctionTable {
 public:
  // `function` is being plugged: look-ups of a physical device not yet known find it.
  void BeginPlug(std::shared_ptr<Function> function) {
    std::lock_guard guard(lock_);
    plugging_ = std::move(function);
  }
  // The plug ended: its function is kept under `physicalDevice`; when the plug
  // failed (none), whatever look-ups bound to it goes.
  void EndPlug(PDEVICE_OBJECT physicalDevice) {
    std::lock_guard guard(lock_);
    std::shared_ptr<Function> plugged = std::exchange(plugging_, nullptr);
    if (physicalDevice) {
      functions_[physicalDevice] = std::move(plugged);
      return;
    }
    std::erase_if(functions_, [&](const auto& entry) { return entry.second == plugged; });
  }
  void Add(PDEVICE_OBJECT physicalDevice, std::shared_ptr<Function> function) {
    std::lock_guard guard(lock_);
    functions_[physicalDevice] = std::move(function);
  }
  // Takes the function out of the table; null when there is none.
  std::shared_ptr<Function> Take(PDEVICE_OBJECT physicalDevice) {
    std::lock_guard guard(lock_);
    auto found = functions_.find(physicalDevice);
    if (found == functions_.end()) return nullptr;
    std::shared_ptr<Function> gone = std::move(found->second);
    functions_.erase(found);
    return gone;
  }
  std::shared_ptr<Function> Of(PDEVICE_OBJECT physicalDevice) {
    std::lock_guard guard(lock_);
    auto found = functions_.find(physicalDevice);
    if (found != functions_.end()) return found->second;
    if (!plugging_) return nullptr;
    functions_[physicalDevice] = plugging_;
    return plugging_;
  }
  // The function being plugged, else any held, for which `matches` holds; null when none does.
  template <typename Matches>
  std::shared_ptr<Function> Find(Matches&& matches) {
    std::lock_guard guard(lock_);
    if (plugging_ && matches(*plugging_)) return plugging_;
    for (auto& [device, function] : functions_) {
      if (matches(*function)) return function;
    }
    return nullptr;
  }

 private:
  Mutex lock_;
  std::shared_ptr<Function> plugging_;
  std::map<PDEVICE_OBJECT, std::shared_ptr<Function>> functions_;
};

}  // namespace platform::kernel
