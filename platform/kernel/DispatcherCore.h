#pragma once
// The dispatcher's state behind the Ke* functions: one lock over all dispatcher
// objects (as the kernel's dispatcher lock), the armed timers and timed waits,
// and the count of system threads that are not blocked in a kernel wait.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace platform::kernel {

inline constexpr int kWaitTimedOut = -2;

struct Waiter {
  std::vector<DISPATCHER_HEADER*> objects;
  const void* thread = nullptr;
  LONGLONG deadline = -1;  // none
  bool systemThread = false;
  int result = -1;
  // The thread sleeps on this word alone, so waking it wakes no other thread,
  // and it is woken only after the dispatcher lock is free again.
  std::atomic<std::uint32_t> woken{0};
  Waiter* nextToWake = nullptr;
};

// The dispatcher lock. Waiters satisfied while it is held are woken when it
// is released, so none of them wakes only to block on the lock.
class DispatcherLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock();
  // Under the lock: `waiter` is woken when the lock is released.
  void WakeOnUnlock(Waiter& waiter);

 private:
  PriorityInheritingMutex mutex_;
  Waiter* toWake_ = nullptr;
  Waiter* lastToWake_ = nullptr;
};

// Identity of the calling thread, used as mutex owner.
const void* CurrentThreadIdentity();
bool IsSystemThread();
void MarkSystemThread();

class DispatcherCore {
 public:
  explicit DispatcherCore(Clock& clock);
  ~DispatcherCore();
  DispatcherCore(const DispatcherCore&) = delete;
  DispatcherCore& operator=(const DispatcherCore&) = delete;

  DispatcherLock& Lock() { return lock_; }

  // All under Lock().
  void Signal(DISPATCHER_HEADER& header);  // re-checks waiters after the state rose
  void ArmTimer(KTIMER& timer, LONGLONG absoluteDue);
  bool DisarmTimer(KTIMER& timer);

  // Waits for any of the objects; returns the index, or kWaitTimedOut. deadline < 0: none.
  int WaitAny(DISPATCHER_HEADER* const* objects, ULONG count, LONGLONG deadline);

  // Moves a manual clock to `target`, firing timers and timed waits in due order.
  void AdvanceManualClock(TestClock& clock, LONGLONG target);

  void SystemThreadStarted();
  void SystemThreadEnded();
  int RunnableSystemThreads();

  // How often the time service's thread has woken (tests).
  std::uint64_t TimeServiceWakeups();

  // Timers whose DPC fell due are handed here (set by the runtime).
  void SetDpcSink(void (*sink)(KDPC*)) { dpcSink_ = sink; }

 private:
  bool IsSignaledFor(const DISPATCHER_HEADER& header, const void* thread) const;
  void Acquire(DISPATCHER_HEADER& header, const void* thread);
  void Unlink(Waiter& waiter);
  void Complete(Waiter& waiter, int result);
  void ExpireDue(LONGLONG now);
  LONGLONG NextDeadline() const;
  // Under the lock: a deadline came; wakes the time service only when it
  // sleeps to a later one (or to none).
  void DeadlineArmed(LONGLONG deadline);
  void TimeService();

  Clock& clock_;
  DispatcherLock lock_;
  std::vector<KTIMER*> timers_;
  std::vector<Waiter*> timedWaiters_;
  int runnableSystemThreads_ = 0;
  void (*dpcSink_)(KDPC*) = nullptr;
  std::condition_variable_any serviceWakeup_;
  // The deadline the time service sleeps to; -1: none, it sleeps until woken.
  LONGLONG serviceDeadline_ = -1;
  std::uint64_t serviceWakeups_ = 0;
  bool stopping_ = false;
  std::thread service_;
};

}  // namespace platform::kernel
