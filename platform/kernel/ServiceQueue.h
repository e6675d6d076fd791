#pragma once
// A kernel service thread that runs queued work in order: deferred procedure
// calls (at dispatch level, high priority) and work items (passive level).
// Interrupts and deferred calls preempt every thread of a real system, so
// their threads ask for real-time scheduling where the system permits it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/kernel/KernelTypes.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace platform::kernel {

// How a service thread is scheduled: at a real-time level (above the lowest;
// 0 for none) where permitted, else at a nice value.
struct ServiceThreadPriority {
  int realTimeLevel;
  int niceValue;
};

class ServiceQueue {
 public:
  ServiceQueue(KIRQL runLevel, ServiceThreadPriority priority);
  ~ServiceQueue();
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  void Post(std::function<void()> work);
  bool IsIdle();
  // Waits until everything posted before the call has run. Not from the queue's own thread.
  void Flush();

 private:
  void Run(ServiceThreadPriority priority);

  KIRQL runLevel_;
  PriorityInheritingMutex lock_;
  std::condition_variable_any wakeup_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Applies a scheduling nice value to the calling thread when the system permits it.
void ApplyNiceValue(int niceValue);
// Puts the calling thread under first-in-first-out real-time scheduling at
// `level` above the lowest real-time priority; false when not permitted.
bool ApplyRealTimeLevel(int level);

}  // namespace platform::kernel
