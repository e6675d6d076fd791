#pragma once
// A private pool set up as the web server sets its pool up, and a gate that
// holds callbacks, for the tests of the pool.

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/threadpool/ThreadPool.h"

namespace threadpool_testing {

// A private pool with its environment and cleanup group, closed in the order
// the server closes them.
class PrivatePool {
 public:
  explicit PrivatePool(DWORD maximum, DWORD minimum = 1) {
    InitializeThreadpoolEnvironment(&environment_);
    pool_ = CreateThreadpool(nullptr);
    SetThreadpoolThreadMaximum(pool_, maximum);
    SetThreadpoolThreadMinimum(pool_, minimum);
    group_ = CreateThreadpoolCleanupGroup();
    SetThreadpoolCallbackPool(&environment_, pool_);
    SetThreadpoolCallbackRunsLong(&environment_);
    SetThreadpoolCallbackCleanupGroup(&environment_, group_, nullptr);
  }
  ~PrivatePool() {
    CloseThreadpoolCleanupGroupMembers(group_, TRUE, nullptr);
    CloseThreadpoolCleanupGroup(group_);
    CloseThreadpool(pool_);
    DestroyThreadpoolEnvironment(&environment_);
  }
  PTP_WORK CreateWork(std::function<void(PTP_WORK)>* body, bool inGroup = true) {
    TP_CALLBACK_ENVIRON environment = environment_;
    if (!inGroup) SetThreadpoolCallbackCleanupGroup(&environment, nullptr, nullptr);
    return CreateThreadpoolWork(RunBody, body, &environment);
  }
  static void RunBody(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK work) {
    (*static_cast<std::function<void(PTP_WORK)>*>(context))(work);
  }
  PTP_CLEANUP_GROUP Group() const { return group_; }
  PTP_CALLBACK_ENVIRON Environment() { return &environment_; }

 private:
  TP_CALLBACK_ENVIRON environment_;
  PTP_POOL pool_;
  PTP_CLEANUP_GROUP group_;
};

// Blocks callbacks until opened, and counts how many were inside at once.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitInside(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ >= count; });
  }
  int Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int peak_ = 0;
};

}  // namespace threadpool_testing
