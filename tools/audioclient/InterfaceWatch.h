#pragma once
// Waits out a take, from its first period, while it can run: the driver's "adapter stopping" event
// (the interface is being pulled) and its "engine properties changed" event
// (the engine dropped every client to run with other properties) end the wait
// early, and say why.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "WDM/public/ControlRecords.h"

namespace audioclient {

class InterfaceWatch {
 public:
  enum class End { kTimeUp, kPulled, kEnginePropertiesChanged };

  // The clients' event callback; `user` is the watch.
  static void OnEvent(void* user, std::uint32_t type, const void*, std::uint32_t) {
    auto* watch = static_cast<InterfaceWatch*>(user);
    if (type == kAdapterStopping) {
      watch->Note(End::kPulled);
    } else if (type == kEnginePropertiesChanged) {
      watch->Note(End::kEnginePropertiesChanged);
    }
  }

  // The take's first period came: its time runs from here.
  void Started() {
    {
      std::lock_guard guard(lock_);
      started_ = true;
      startedAt_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
  }
  // When the first period came, if it did.
  std::optional<std::chrono::steady_clock::time_point> StartedAt() {
    std::lock_guard guard(lock_);
    if (!started_) return std::nullopt;
    return startedAt_;
  }

  // The take has all its periods.
  void Complete() {
    {
      std::lock_guard guard(lock_);
      complete_ = true;
    }
    changed_.notify_all();
  }

  // Until the take's first period comes (true), or it can no longer run, or
  // `patience` has passed.
  bool WaitForFirstPeriod(std::chrono::duration<double> patience) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, patience, [this] { return started_ || end_ != End::kTimeUp; }) && started_;
  }

  // After WaitForFirstPeriod: until the take is complete, or `duration` has
  // passed, or it can no longer run; at once for a take that never started.
  End WaitWhileRunning(std::chrono::duration<double> duration) {
    std::unique_lock guard(lock_);
    if (started_) changed_.wait_for(guard, duration, [this] { return complete_ || end_ != End::kTimeUp; });
    return end_;
  }

 private:
  void Note(End end) {
    {
      std::lock_guard guard(lock_);
      // A pull outweighs a change of properties that came with it.
      if (end_ != End::kPulled) end_ = end;
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  End end_ = End::kTimeUp;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;
  bool complete_ = false;
};

}  // namespace audioclient
