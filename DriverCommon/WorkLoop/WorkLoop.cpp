/*
 * Runs work items one after another on the thread that calls Run. Loops created on the same thread
 * share one queue, found through a table keyed by thread id. Trigger, ScheduleAfter, Cancel and
 * Stop may come from other threads: they change the queue under its mutex, and all but Cancel wake
 * the waiting loop. Callbacks run with that mutex released, so they can use the queue themselves.
 */
#include "DriverCommon/WorkLoop/WorkLoop.h"

#include <algorithm>
#include <exception>
#include <map>

#include "DriverCommon/Log/Log.h"
#include "DriverCommon/WorkLoop/WorkLoopImpl.h"

namespace {

using platform::Ticks;

// How long an empty loop sleeps before it looks again.
constexpr Ticks kIdleWait = 864'000'000'000;  // one day

// Every thread's queue, by thread id. Never destroyed: threads may still look
// up their queue while the process exits.
struct ThreadTable {
  std::mutex mutex;
  // Weak, so the table does not keep a queue alive once its loops and items have let go of it.
  std::map<std::thread::id, std::weak_ptr<WorkLoop::Impl>> queues;
};

ThreadTable& Threads() {
  static ThreadTable* table = new ThreadTable;
  return *table;
}

}  // namespace

std::shared_ptr<WorkLoop::Impl> WorkLoop::Impl::ForCurrentThread() {
  ThreadTable& table = Threads();
  std::lock_guard guard(table.mutex);
  std::weak_ptr<Impl>& entry = table.queues[std::this_thread::get_id()];
  std::shared_ptr<Impl> impl = entry.lock();
  // A queue without loops can still be held by a work item; a new loop then starts with a fresh
  // one.
  if (!impl || impl->loops_ == 0) {
    impl = std::make_shared<Impl>();
    entry = impl;
  }
  ++impl->loops_;
  return impl;
}

void WorkLoop::Impl::LoopDestroyed() {
  ThreadTable& table = Threads();
  std::lock_guard guard(table.mutex);
  if (--loops_ > 0) {
    return;
  }
  auto entry = table.queues.find(thread_);
  // The calling loop still holds the queue, so the weak entry can be locked. The comparison spares
  // any other queue registered under the same thread id.
  if (entry != table.queues.end() && entry->second.lock().get() == this) {
    table.queues.erase(entry);
  }
}

bool WorkLoop::Impl::IsPending(WorkLoopItem* item) const {
  return std::find(pending_.begin(), pending_.end(), item) != pending_.end();
}

void WorkLoop::Impl::Trigger(WorkLoopItem* item) {
  {
    std::lock_guard guard(mutex_);
    // An item already in the list keeps its due time: repeated triggers give one run, and an item
    // scheduled 500 ms ahead is not brought forward.
    if (IsPending(item)) {
      return;
    }
    item->due_ = platform::ProcessClock().Now();
    pending_.push_back(item);
  }
  changed_.notify_all();
}

void WorkLoop::Impl::ScheduleAfter(WorkLoopItem* item, std::uint32_t milliseconds, bool repeat) {
  {
    std::lock_guard guard(mutex_);
    item->period_ = Ticks{milliseconds} * platform::kTicksPerMillisecond;
    item->repeat_ = repeat;
    item->due_ = platform::ProcessClock().Now() + item->period_;
    // Scheduling again only moves the due time, so an item is never in the list twice.
    if (!IsPending(item)) {
      pending_.push_back(item);
    }
  }
  changed_.notify_all();
}

// Removes only what is still pending. A callback already taken runs to its end; WaitUntilIdle
// waits for that.
void WorkLoop::Impl::Cancel(WorkLoopItem* item) {
  std::lock_guard guard(mutex_);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), item), pending_.end());
}

void WorkLoop::Impl::Stop() {
  {
    std::lock_guard guard(mutex_);
    if (running_) {
      running_ = false;
    } else {
      // Remembered, so that the next Run returns at once instead of missing a Stop that came
      // before it.
      stopBeforeRun_ = true;
    }
  }
  changed_.notify_all();
}

std::optional<WorkLoop::Impl::TakenItem> WorkLoop::Impl::WaitForNextItem() {
  std::unique_lock lock(mutex_);
  if (!running_) {
    return std::nullopt;
  }
  // Sorted on every pass: the list is a handful of items, and the stable sort
  // keeps the order of arrival among equal due times.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const WorkLoopItem* a, const WorkLoopItem* b) { return a->due_ < b->due_; });
  platform::Clock& clock = platform::ProcessClock();
  Ticks now = clock.Now();
  if (pending_.empty() || pending_.front()->due_ > now) {
    Ticks deadline = pending_.empty() ? now + kIdleWait : pending_.front()->due_;
    clock.WaitUntil(changed_, lock, deadline);
    // The wait may have ended for a new item, a Stop or the deadline, so the caller comes back and
    // looks at everything afresh.
    return std::nullopt;
  }
  WorkLoopItem* item = pending_.front();
  if (item->repeat_) {
    item->due_ += item->period_;
    // A late item runs once now and keeps its period from here, rather than
    // running again at once for the periods it missed.
    if (item->due_ <= now) {
      // With period 10 and due time 100, a run at 103 is next due at 110, but a run at 125 is next
      // due at 135.
      item->due_ = now + item->period_;
    }
  } else {
    pending_.erase(pending_.begin());
  }
  TakenItem taken{item, item->callback_, item->context_, item->running_};
  // Locked before the queue's mutex is released. Another thread that calls Cancel and then
  // WaitUntilIdle therefore finds the item either removed or already marked as running.
  taken.running->lock();
  return taken;
}

void WorkLoop::Impl::Run() {
  {
    std::lock_guard guard(mutex_);
    if (stopBeforeRun_) {
      stopBeforeRun_ = false;
      return;
    }
    running_ = true;
  }
  for (;;) {
    std::optional<TakenItem> taken = WaitForNextItem();
    if (taken) {
      // Adopts the lock WaitForNextItem took and releases it after the callback, including when
      // that throws.
      std::lock_guard running(*taken->running, std::adopt_lock);
      try {
        if (taken->callback) {
          taken->callback(taken->item, taken->context);
        }
      } catch (const std::exception& error) {
        // An exception ends only this callback; the loop goes on with the next item.
        TESSARO_LOG(kLogInfo, "Work item failed: %s", error.what());
      } catch (...) {
        TESSARO_LOG(kLogInfo, "Work item failed");
      }
      continue;
    }
    std::lock_guard guard(mutex_);
    // Getting no item means either a finished wait or a Stop, and only this flag tells them apart.
    // Items still pending after a Stop stay in the list for a later Run.
    if (!running_) {
      return;
    }
  }
}

WorkLoop::WorkLoop() : impl_(Impl::ForCurrentThread()) {}

WorkLoop::~WorkLoop() { impl_->LoopDestroyed(); }

void WorkLoop::Run() { impl_->Run(); }

void WorkLoop::Stop() { impl_->Stop(); }

void WorkLoop::Trigger(WorkLoopItem* item) { impl_->Trigger(item); }

void WorkLoop::ScheduleAfter(WorkLoopItem* item, std::uint32_t milliseconds, bool repeat) {
  impl_->ScheduleAfter(item, milliseconds, repeat);
}

void WorkLoop::Cancel(WorkLoopItem* item) { impl_->Cancel(item); }

// Taking the lock waits for a callback in progress. It does not prevent another run, so cancel the
// item first.
void WorkLoopItem::WaitUntilIdle() { std::lock_guard wait(*running_); }
