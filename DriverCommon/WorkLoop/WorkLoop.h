#pragma once
// Timed work on a thread: a work loop is one thread's queue of items, each due
// at a time, run one at a time on that thread in order of due time. Due times
// are monotonic 100-ns ticks of the process clock (platform/clock), so a test
// clock drives every delay.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock/Clock.h"

class WorkLoopItem;

// All WorkLoop objects constructed on one thread share that thread's queue.
// Run it on that thread; trigger, schedule, cancel and stop from any thread.
class WorkLoop {
 public:
  class Impl;

  // Binds to the calling thread's queue, creating it when the thread has none.
  WorkLoop();
  virtual ~WorkLoop();
  WorkLoop(const WorkLoop&) = delete;
  WorkLoop& operator=(const WorkLoop&) = delete;

  // Runs due items on the calling thread until Stop. A Stop that came while
  // the loop was not running makes the next Run return at once.
  void Run();
  // Ends Run after the callback in progress.
  void Stop();
  // Makes the item due now; an item already pending stays as it is, so many
  // triggers before it runs make one run.
  void Trigger(WorkLoopItem* item);
  // Makes the item due after `milliseconds`, once or every period. An item
  // already pending keeps its place and takes the new time and period.
  void ScheduleAfter(WorkLoopItem* item, std::uint32_t milliseconds, bool repeat);
  // Takes the item off the queue; a callback in progress goes on.
  void Cancel(WorkLoopItem* item);

 private:
  friend class WorkItem;
  std::shared_ptr<Impl> impl_;
};

// One entry of a work loop: a callback with its context and its timing.
class WorkLoopItem {
 public:
  using Callback = void (*)(WorkLoopItem* item, void* context);

  WorkLoopItem() = default;
  WorkLoopItem(Callback callback, void* context) : callback_(callback), context_(context) {}
  virtual ~WorkLoopItem() = default;
  WorkLoopItem(const WorkLoopItem&) = delete;
  WorkLoopItem& operator=(const WorkLoopItem&) = delete;

  // Returns once a callback of this item in progress has finished. Never call
  // it from the item's own callback.
  void WaitUntilIdle();

 protected:
  // Only while the item is on no loop's queue.
  void SetCallback(Callback callback, void* context) {
    callback_ = callback;
    context_ = context;
  }

 private:
  friend class WorkLoop::Impl;

  Callback callback_ = nullptr;
  void* context_ = nullptr;
  // Guarded by the lock of the loop the item is queued on.
  platform::Ticks due_ = 0;
  platform::Ticks period_ = 0;
  bool repeat_ = false;
  // Held while the callback runs. Shared, so the loop can release it even when
  // the callback destroyed its own item.
  std::shared_ptr<std::mutex> running_ = std::make_shared<std::mutex>();
};
