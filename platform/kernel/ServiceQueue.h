#pragma once
// A kernel service thread that runs queued work in order: deferred procedure
// calls (at dispatch level, high priority) and work items (passive level).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/kernel/KernelTypes.h"

namespace platform::kernel {

class ServiceQueue {
 public:
  ServiceQueue(KIRQL runLevel, int niceValue);
  ~ServiceQueue();
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  void Post(std::function<void()> work);
  bool IsIdle();
  // Waits until everything posted before the call has run. Not from the queue's own thread.
  void Flush();

 private:
  void Run(int niceValue);

  KIRQL runLevel_;
  std::mutex lock_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Applies a scheduling nice value to the calling thread when the system permits it.
void ApplyNiceValue(int niceValue);

}  // namespace platform::kernel
