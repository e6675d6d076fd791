#pragma once
// The queue behind every WorkLoop of one thread; private to the work loop and
// its items.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "DriverCommon/WorkLoop/WorkLoop.h"

class WorkLoop::Impl {
 public:
  Impl() = default;
  virtual ~Impl() = default;

  // The calling thread's queue for one more WorkLoop; a new queue when the
  // thread has none or all its WorkLoops are gone.
  static std::shared_ptr<Impl> ForCurrentThread();
  // One WorkLoop of the queue is gone. Items may keep the queue alive after
  // its last WorkLoop, but the thread's next WorkLoop gets a new one.
  void LoopDestroyed();

  void Run();
  void Stop();
  void Trigger(WorkLoopItem* item);
  void ScheduleAfter(WorkLoopItem* item, std::uint32_t milliseconds, bool repeat);
  void Cancel(WorkLoopItem* item);

 private:
  // An item taken for running, its lock held until the callback has returned.
  struct TakenItem {
    WorkLoopItem* item;
    WorkLoopItem::Callback callback;
    void* context;
    std::shared_ptr<std::mutex> running;
  };

  // Returns the first due item, or nothing after waiting until the first due
  // time (or a change) or when the loop is to stop.
  std::optional<TakenItem> WaitForNextItem();
  bool IsPending(WorkLoopItem* item) const;

  std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkLoopItem*> pending_;
  bool running_ = false;
  // A Stop that came while the loop was not running; the next Run ends at once.
  bool stopBeforeRun_ = false;
  // The WorkLoop objects on this queue; guarded by the thread table's mutex.
  int loops_ = 0;
};
