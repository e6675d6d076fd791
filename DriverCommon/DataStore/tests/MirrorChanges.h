#pragma once
// Waiting for a state that follows changes of a datastore mirror (or of
// anything else that can bump a count): the state is looked at on the
// mirror's loop at once and again after each change, never in a tight loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "DriverCommon/DataStore/DataStore.h"
#include "DriverCommon/WorkLoop/tests/RunOnLoop.h"

// Counts the changes it is told of: those of the mirror it is attached to (on
// the mirror's loop, after the mirror's other clients were told) and any
// others the test bumps it for.
class ChangeCount : public DataStore::Client {
 public:
  void OnDataStoreChanged() override { Bump(); }
  void Bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  std::uint64_t Now() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether a change past `seen` came before `deadline`.
  bool WaitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

// Whether `ready` holds, looked at on `loop` at once and after each change
// `changes` counts, within `patience`: what the program does for a change of
// its mirror it does on that loop, before a later look there.
template <typename Ready>
bool HoldsAfterChanges(WorkLoop* loop, ChangeCount& changes, Ready ready,
                       std::chrono::steady_clock::duration patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::uint64_t seen = changes.Now();
    bool holds = false;
    RunOnLoop(loop, [&] { holds = ready(); });
    if (holds) {
      return true;
    }
    if (!changes.WaitPast(seen, deadline)) {
      return false;
    }
  }
}
