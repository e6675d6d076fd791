/*
 * Lets threads block on dispatcher objects and wakes them on a signal or a deadline, with one lock
 * over object states, waiter lists and armed timers. A thread in WaitAny takes a signalled object
 * at once, or queues a Waiter on its own stack and sleeps on a futex word. Signal and ExpireDue
 * finish waiters through Complete, and the lock wakes them once it is released. Deadlines are
 * served by the TimeService thread on a system clock and by AdvanceManualClock on a manual one.
 * Signal, ArmTimer, DisarmTimer and ExpireDue take no lock themselves: the caller must hold it.
 */
#include "platform/kernel/DispatcherCore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>

namespace platform::kernel {
namespace {

struct ThreadIdentity {
  bool systemThread = false;
};
// Its address serves as the thread's identity, as no two live threads share it.
thread_local ThreadIdentity identity;

long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

// Sleeps until WakeOnUnlock's release has reached this waiter.
void SleepUntilWoken(Waiter& waiter) {
  while (waiter.woken.load(std::memory_order_acquire) == 0) Futex(waiter.woken, FUTEX_WAIT, 0);
}

}  // namespace

void DispatcherLock::WakeOnUnlock(Waiter& waiter) {
  // In the order they were satisfied.
  waiter.nextToWake = nullptr;
  (toWake_ ? lastToWake_->nextToWake : toWake_) = &waiter;
  lastToWake_ = &waiter;
}

// Takes the list while still holding the mutex and wakes after releasing it, so the woken threads
// do not run straight into a held lock.
void DispatcherLock::unlock() {
  Waiter* waiter = std::exchange(toWake_, nullptr);
  lastToWake_ = nullptr;
  mutex_.unlock();
  while (waiter) {
    // Once `woken` is set the waiter may return and its record go, so the
    // link is read first; a wake that reaches a word no longer waited on is
    // harmless to the futex, which only counts sleepers at that address.
    Waiter* next = waiter->nextToWake;
    // The release store pairs with the acquire load in SleepUntilWoken, which makes the result
    // written by Complete visible to the waiter. It must precede the wake: a thread not yet asleep
    // then finds the word changed and does not sleep.
    waiter->woken.store(1, std::memory_order_release);
    Futex(waiter->woken, FUTEX_WAKE, 1);
    waiter = next;
  }
}

const void* CurrentThreadIdentity() { return &identity; }
bool IsSystemThread() { return identity.systemThread; }
void MarkSystemThread() { identity.systemThread = true; }

DispatcherCore::DispatcherCore(Clock& clock) : clock_(clock) {
  if (!clock_.IsManual()) service_ = std::thread([this] { TimeService(); });
}

DispatcherCore::~DispatcherCore() {
  {
    // Setting the flag under the lock keeps the service from testing it, missing the notification
    // and then sleeping on.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  serviceWakeup_.notify_all();
  if (service_.joinable()) service_.join();
}

// A mutex also counts as signalled for the thread that owns it, which lets the owner take it
// again.
bool DispatcherCore::IsSignaledFor(const DISPATCHER_HEADER& header, const void* thread) const {
  if (header.Kind == DispatcherKind::Mutex) {
    const auto& mutex = reinterpret_cast<const KMUTEX&>(header);
    return header.SignalState > 0 || mutex.Owner == thread;
  }
  return header.SignalState > 0;
}

// Applies what a satisfied wait does to the object, so IsSignaledFor must have held for this
// thread. Notification objects and threads fall to the default and stay signalled for further
// waiters.
void DispatcherCore::Acquire(DISPATCHER_HEADER& header, const void* thread) {
  switch (header.Kind) {
    case DispatcherKind::SynchronizationEvent:
    case DispatcherKind::SynchronizationTimer:
      header.SignalState = 0;
      break;
    case DispatcherKind::Mutex: {
      auto& mutex = reinterpret_cast<KMUTEX&>(header);
      if (mutex.Owner == thread) {
        ++mutex.Recursion;
      } else {
        mutex.Owner = thread;
        mutex.Recursion = 1;
        header.SignalState = 0;
      }
      break;
    }
    default:
      break;
  }
}

void DispatcherCore::Unlink(Waiter& waiter) {
  for (auto* object : waiter.objects) {
    auto& list = object->Waiters;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
  timedWaiters_.erase(std::remove(timedWaiters_.begin(), timedWaiters_.end(), &waiter), timedWaiters_.end());
}

void DispatcherCore::Complete(Waiter& waiter, int result) {
  waiter.result = result;
  Unlink(waiter);
  // Counted as runnable here, before the thread is really awake, so RunnableSystemThreads does not
  // miss one whose wake is on its way.
  if (waiter.systemThread) ++runnableSystemThreads_;
  lock_.WakeOnUnlock(waiter);
}

void DispatcherCore::Signal(DISPATCHER_HEADER& header) {
  auto waiters = header.Waiters;  // satisfied waiters unlink themselves
  for (auto* waiter : waiters) {
    // Each Acquire may use up the signal. With two waiters on a synchronisation event, the first
    // resets it and the loop stops at the second; a notification event releases both.
    if (!IsSignaledFor(header, waiter->thread)) break;
    auto index = std::find(waiter->objects.begin(), waiter->objects.end(), &header) - waiter->objects.begin();
    Acquire(header, waiter->thread);
    Complete(*waiter, static_cast<int>(index));
  }
}

void DispatcherCore::ArmTimer(KTIMER& timer, LONGLONG absoluteDue) {
  // Disarming first keeps a timer that is set again from standing in the list twice.
  DisarmTimer(timer);
  timer.DueTime = absoluteDue;
  timer.Header.SignalState = 0;
  timer.Inserted = true;
  timers_.push_back(&timer);
  DeadlineArmed(absoluteDue);
}

void DispatcherCore::DeadlineArmed(LONGLONG deadline) {
  // The service already wakes early enough: sleeping until 500, it is left alone for a deadline of
  // 800 but woken for 300.
  if (serviceDeadline_ >= 0 && serviceDeadline_ <= deadline) return;
  serviceDeadline_ = deadline;
  serviceWakeup_.notify_one();
}

// Neither resets the timer's signal state nor calls back a DPC already handed to the sink.
bool DispatcherCore::DisarmTimer(KTIMER& timer) {
  bool wasArmed = timer.Inserted;
  timer.Inserted = false;
  timers_.erase(std::remove(timers_.begin(), timers_.end(), &timer), timers_.end());
  return wasArmed;
}

int DispatcherCore::WaitAny(DISPATCHER_HEADER* const* objects, ULONG count, LONGLONG deadline) {
  std::unique_lock guard(lock_);
  const void* self = CurrentThreadIdentity();
  // Signalled objects are tried before the deadline, so a poll can still acquire one; when several
  // are signalled, the lowest index wins.
  for (ULONG i = 0; i < count; ++i) {
    if (IsSignaledFor(*objects[i], self)) {
      Acquire(*objects[i], self);
      return static_cast<int>(i);
    }
  }
  if (deadline >= 0 && deadline <= clock_.Now()) return kWaitTimedOut;
  Waiter waiter;
  waiter.objects.assign(objects, objects + count);
  waiter.thread = self;
  waiter.deadline = deadline;
  waiter.systemThread = IsSystemThread();
  // The waiter is queued under the same hold of the lock as the check above, so a signal arriving
  // before the sleep still finds it. The record lives on this stack, which is why the function
  // must not return until it is woken.
  for (auto* object : waiter.objects) object->Waiters.push_back(&waiter);
  if (deadline >= 0) {
    timedWaiters_.push_back(&waiter);
    DeadlineArmed(deadline);
  }
  if (waiter.systemThread) --runnableSystemThreads_;
  guard.unlock();
  SleepUntilWoken(waiter);
  return waiter.result;
}

void DispatcherCore::ExpireDue(LONGLONG now) {
  auto timed = timedWaiters_;
  for (auto* waiter : timed) {
    // Waits expire before timers fire, so a wait whose deadline equals the due time of its timer
    // ends as timed out.
    if (waiter->deadline <= now) Complete(*waiter, kWaitTimedOut);
  }
  std::vector<KTIMER*> due;
  for (auto* timer : timers_) {
    if (timer->DueTime <= now) due.push_back(timer);
  }
  std::stable_sort(due.begin(), due.end(), [](KTIMER* a, KTIMER* b) { return a->DueTime < b->DueTime; });
  for (auto* timer : due) {
    DisarmTimer(*timer);
    if (timer->Period > 0) {
      // The next period counts from the due time, not from now, so late service adds no drift: a 5
      // ms timer due at 100,000 is next due at 150,000 even if served at 103,000.
      timer->DueTime += timer->Period * kTicksPerMillisecond;
      timer->Inserted = true;
      timers_.push_back(timer);
    }
    timer->Header.SignalState = 1;
    Signal(timer->Header);
    if (timer->Dpc && dpcSink_) dpcSink_(timer->Dpc);
  }
}

LONGLONG DispatcherCore::NextDeadline() const {
  LONGLONG next = -1;
  auto consider = [&next](LONGLONG due) {
    if (next < 0 || due < next) next = due;
  };
  for (auto* timer : timers_) consider(timer->DueTime);
  for (auto* waiter : timedWaiters_) consider(waiter->deadline);
  return next;
}

void DispatcherCore::AdvanceManualClock(TestClock& clock, LONGLONG target) {
  std::lock_guard guard(lock_);
  for (;;) {
    LONGLONG next = NextDeadline();
    if (next < 0 || next > target) break;
    // Time moves from deadline to deadline rather than straight to the target, so a 1 ms timer due
    // at 10,000 fires three times on the way to 30,000.
    if (next > clock.Now()) clock.Set(next);
    ExpireDue(clock.Now());
  }
  clock.Set(std::max(target, clock.Now()));
}

void DispatcherCore::TimeService() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    LONGLONG now = clock_.Now();
    ExpireDue(now);
    LONGLONG next = NextDeadline();
    // With nothing armed the thread still sleeps to the deadline it was woken
    // for when that is ahead: a time-out cancelled and armed again for a
    // later time (one per device command) then does not wake it again.
    if (next >= 0 || serviceDeadline_ <= now) serviceDeadline_ = next;
    if (serviceDeadline_ < 0) {
      serviceWakeup_.wait(guard);
    } else {
      // Units of 100 ns become nanoseconds: 10,000 units ahead is 1,000,000 ns. Waiting releases
      // the guard, which also wakes the threads that ExpireDue completed.
      serviceWakeup_.wait_for(guard, std::chrono::nanoseconds((serviceDeadline_ - now) * 100));
    }
    ++serviceWakeups_;
  }
}

void DispatcherCore::SystemThreadStarted() {
  std::lock_guard guard(lock_);
  ++runnableSystemThreads_;
}

void DispatcherCore::SystemThreadEnded() {
  std::lock_guard guard(lock_);
  --runnableSystemThreads_;
}

int DispatcherCore::RunnableSystemThreads() {
  std::lock_guard guard(lock_);
  return runnableSystemThreads_;
}

std::uint64_t DispatcherCore::TimeServiceWakeups() {
  std::lock_guard guard(lock_);
  return serviceWakeups_;
}

}  // namespace platform::kernel
