#pragma once
// The dispatcher's state behind the Ke* functions: one lock over all dispatcher
// objects (as the kernel's dispatcher lock), the armed timers and timed waits,
// and the count of system threads that are not blocked in a kernel wait.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Dispatcher.h"

namespace platform::kernel {

inline constexpr int kWaitTimedOut = -2;

struct Waiter {
  std::condition_variable wakeup;
  std::vector<DISPATCHER_HEADER*> objects;
  const void* thread = nullptr;
  LONGLONG deadline = -1;  // none
  bool systemThread = false;
  int result = -1;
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

  std::mutex& Lock() { return lock_; }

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

  // Timers whose DPC fell due are handed here (set by the runtime).
  void SetDpcSink(void (*sink)(KDPC*)) { dpcSink_ = sink; }

 private:
  bool IsSignaledFor(const DISPATCHER_HEADER& header, const void* thread) const;
  void Acquire(DISPATCHER_HEADER& header, const void* thread);
  void Unlink(Waiter& waiter);
  void Complete(Waiter& waiter, int result);
  void ExpireDue(LONGLONG now);
  LONGLONG NextDeadline() const;
  void TimeService();

  Clock& clock_;
  std::mutex lock_;
  std::vector<KTIMER*> timers_;
  std::vector<Waiter*> timedWaiters_;
  int runnableSystemThreads_ = 0;
  void (*dpcSink_)(KDPC*) = nullptr;
  std::condition_variable serviceWakeup_;
  bool stopping_ = false;
  std::thread service_;
};

}  // namespace platform::kernel
