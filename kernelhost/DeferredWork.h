#pragma once
// Work the kernel host does after a delay on a thread of its own, in order:
// an interface restarting (into its update mode or back) is asked to from
// inside its own transfers and answers, which must end before it goes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kernelhost {

class DeferredWork {
 public:
  DeferredWork() : thread_([this] { Run(); }) {}
  ~DeferredWork() { Stop(); }
  // Drops what has not started, waits for what has; later work is dropped too.
  void Stop() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  DeferredWork(const DeferredWork&) = delete;
  DeferredWork& operator=(const DeferredWork&) = delete;

  void Post(std::chrono::milliseconds delay, std::function<void()> work) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      jobs_.push_back({std::chrono::steady_clock::now() + delay, std::move(work)});
    }
    changed_.notify_all();
  }

 private:
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void()> work;
  };

  void Run() {
    std::unique_lock guard(mutex_);
    for (;;) {
      changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      if (changed_.wait_until(guard, jobs_.front().due, [&] { return stopping_; })) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      job.work();
      guard.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kernelhost
