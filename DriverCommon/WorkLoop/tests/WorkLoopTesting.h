#pragma once
// Small pieces the work loop tests share: an item that runs a function, a
// gate that holds a callback until the test opens it, and a way to wait until
// a loop has run everything that is due.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"

namespace workloop_testing {

// Real time that a test waits for another thread before it gives up; never
// reached when the code is right.
inline constexpr std::chrono::seconds kPatience{10};

class FunctionItem : public WorkItem {
 public:
  FunctionItem(WorkLoop* loop, std::function<void()> body) : body_(std::move(body)) {
    Init(loop, &FunctionItem::Call, this);
  }

 private:
  static void Call(WorkLoopItem*, void* context) { static_cast<FunctionItem*>(context)->body_(); }
  std::function<void()> body_;
};

// A flag other threads wait for.
class Signal {
 public:
  void Set() {
    {
      std::lock_guard guard(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return set_; });
  }
  bool IsSet() {
    std::lock_guard guard(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Holds a callback on the loop thread: Pass() blocks until Open().
class Gate {
 public:
  void Pass() {
    entered_.Set();
    ASSERT_TRUE(open_.Wait());
  }
  bool WaitUntilEntered() { return entered_.Wait(); }
  void Open() { open_.Set(); }

 private:
  Signal entered_;
  Signal open_;
};

// Names of callbacks in the order they ran.
class RunLog {
 public:
  void Add(const std::string& name) {
    std::lock_guard guard(mutex_);
    names_.push_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard guard(mutex_);
    return names_;
  }
  int Count(const std::string& name) {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(names_.begin(), names_.end(), name));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// Returns once the loop has run every item due by now: an item triggered now
// runs after all of them.
inline bool Settle(WorkLoop* loop) {
  Signal done;
  FunctionItem marker(loop, [&] { done.Set(); });
  marker.Trigger();
  bool settled = done.Wait();
  marker.Detach();
  marker.WaitUntilIdle();
  return settled;
}

}  // namespace workloop_testing
