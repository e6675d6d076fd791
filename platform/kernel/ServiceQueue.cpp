/*
 * Runs posted work one item at a time on a thread of its own, raised to the queue's interrupt
 * level for each item. Post appends under lock_ and wakes the thread; Run takes items from the
 * front and releases the lock while they execute, so work may itself post more.
 */
#include "platform/kernel/ServiceQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>

#include "platform/kernel/Irql.h"

namespace platform::kernel {

void ApplyNiceValue(int niceValue) {
  // Best effort: without the right to raise priority the thread keeps the default.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceValue);
}

bool ApplyRealTimeLevel(int level) {
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_FIFO) + level;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

ServiceQueue::ServiceQueue(KIRQL runLevel, ServiceThreadPriority priority)
    : runLevel_(runLevel), thread_([this, priority] { Run(priority); }) {}

ServiceQueue::~ServiceQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  thread_.join();
}

void ServiceQueue::Post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  wakeup_.notify_one();
}

void ServiceQueue::Flush() {
  std::promise<void> reached;
  auto done = reached.get_future();
  // Capturing the local promise by reference works because this call does not return before the
  // item has run.
  Post([&reached] { reached.set_value(); });
  done.wait();
}

bool ServiceQueue::IsIdle() {
  std::lock_guard guard(lock_);
  return queue_.empty() && !busy_;
}

void ServiceQueue::Run(ServiceThreadPriority priority) {
  if (priority.realTimeLevel == 0 || !ApplyRealTimeLevel(priority.realTimeLevel)) ApplyNiceValue(priority.niceValue);
  std::unique_lock guard(lock_);
  for (;;) {
    wakeup_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    // Stopping alone does not end the loop: work still queued runs first, so the destructor waits
    // for it.
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the removal, so IsIdle does not report idle between taking an
    // item and finishing it.
    busy_ = true;
    guard.unlock();
    KIRQL previous;
    KeRaiseIrql(runLevel_, &previous);
    work();
    KeLowerIrql(previous);
    guard.lock();
    busy_ = false;
  }
}

}  // namespace platform::kernel
