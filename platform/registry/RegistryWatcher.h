#pragma once
// One-shot change notifications on registry keys, for any process of the rig:
// a thread of this process follows the store file with inotify and, after
// every replacement of it, compares each watched key (or subtree) with what
// it was when the watch was armed; a watch whose key changed fires once and
// is gone. Changes by other processes are seen the same way as our own.

#include "platform/registry/RegistryStore.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform::registry {

using WatchId = std::uint64_t;

// Arms a watch of `path` in `store`; `changed` runs once, on the watcher
// thread, after the key or (with `subtree`) anything below it changes.
// Returns 0 when the key does not exist.
WatchId WatchKey(const RegistryStore& store, std::string_view path, bool subtree, std::function<void()> changed);

// Disarms a watch that has not fired; nothing for an unknown id.
void CancelWatch(WatchId id);

// For tests: how often the watcher has read a changed store to compare its
// watches, and a wait until it has done so `count` times (false on time-out).
std::uint64_t StoreLooks();
bool WaitForStoreLooks(std::uint64_t count, std::chrono::milliseconds timeout);

}  // namespace platform::registry
