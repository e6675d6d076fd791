/*
 * Implements the kernel's calls on events, mutexes, timers, DPCs and waits over the runtime's
 * DispatcherCore. Setting an event or freeing a mutex changes its SignalState and has the core
 * hand it to queued waiters under one hold of the core's lock. Waits turn their time-out into an
 * absolute deadline and end in the core's WaitAny, except on a user process's event, which goes
 * through its ExternalEvent. An object must be initialised before use, since that sets the Kind by
 * which the core treats it.
 */
#include "platform/kernel/Dispatcher.h"

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/DispatcherCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/TimerResolution.h"

using platform::kernel::DispatcherCore;
using platform::kernel::KernelRuntime;

namespace {

DispatcherCore& Core() { return KernelRuntime::Current().Dispatcher(); }

// Gives the absolute time at which a wait ends, or -1 for one without end. At time 50,000 a
// time-out of -20,000 gives 70,000, and 0 gives 50,000 itself, which WaitAny takes as already due
// and so only polls.
LONGLONG DeadlineFrom(const LARGE_INTEGER* timeout) {
  if (!timeout) return -1;
  LONGLONG now = KernelRuntime::Current().GetClock().Now();
  if (timeout->QuadPart < 0) return now - timeout->QuadPart;
  if (timeout->QuadPart == 0) return now;
  return timeout->QuadPart;
}

// Only a zero time-out, which polls, is exempt from the level check; a null one waits for ever and
// so counts as blocking.
void CheckWaitLevel(const LARGE_INTEGER* timeout) {
  bool blocks = !timeout || timeout->QuadPart != 0;
  if (blocks) platform::kernel::RequireIrqlBelow(DISPATCH_LEVEL, "a blocking wait");
}

NTSTATUS WaitResult(int index) {
  return index == platform::kernel::kWaitTimedOut ? STATUS_TIMEOUT : STATUS_WAIT_0 + index;
}

}  // namespace

// Empties the waiter list without waking anyone, so no thread may be waiting on the event at this
// point.
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Kind =
      type == NotificationEvent ? DispatcherKind::NotificationEvent : DispatcherKind::SynchronizationEvent;
  event->Header.SignalState = state ? 1 : 0;
  event->Header.Waiters.clear();
  event->External.reset();
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  if (event->External) {
    event->External->Set();
    return 0;
  }
  auto& core = Core();
  std::lock_guard guard(core.Lock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  // For a synchronisation event with a waiter, this puts the state back to 0 as the waiter takes
  // it. The waiter itself wakes when the guard lets go of the lock.
  core.Signal(event->Header);
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  if (event->External) {
    event->External->Reset();
    return 0;
  }
  std::lock_guard guard(Core().Lock());
  return std::exchange(event->Header.SignalState, 0);
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard guard(Core().Lock());
  return event->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
  mutex->Header.Kind = DispatcherKind::Mutex;
  mutex->Header.SignalState = 1;
  mutex->Header.Waiters.clear();
  mutex->Owner = nullptr;
  mutex->Recursion = 0;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  auto& core = Core();
  std::lock_guard guard(core.Lock());
  if (mutex->Owner != platform::kernel::CurrentThreadIdentity() || mutex->Recursion == 0) {
    platform::kernel::BugCheck(platform::kernel::kMutantNotOwned, "KeReleaseMutex by a thread that does not own it");
  }
  LONG previous = mutex->Header.SignalState;
  // Only the release that matches the first acquisition frees the mutex: taken twice, it goes from
  // 2 to 1 and stays owned, then to 0 and passes to the next waiter.
  if (--mutex->Recursion == 0) {
    mutex->Owner = nullptr;
    mutex->Header.SignalState = 1;
    core.Signal(mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
  std::lock_guard guard(Core().Lock());
  return mutex->Header.SignalState;
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

// Clears Inserted but does not take the timer off the core's list, so an armed timer must be
// cancelled first.
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  timer->Header.Kind =
      type == NotificationTimer ? DispatcherKind::NotificationTimer : DispatcherKind::SynchronizationTimer;
  timer->Header.SignalState = 0;
  timer->Header.Waiters.clear();
  timer->DueTime = 0;
  timer->Period = 0;
  timer->Dpc = nullptr;
  timer->Inserted = false;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  auto& core = Core();
  LONGLONG now = KernelRuntime::Current().GetClock().Now();
  LONGLONG due = dueTime.QuadPart < 0 ? now - dueTime.QuadPart : dueTime.QuadPart;
  std::lock_guard guard(core.Lock());
  // Has to be read before ArmTimer, which sets Inserted again.
  bool wasArmed = timer->Inserted;
  timer->Period = periodMs;
  timer->Dpc = dpc;
  core.ArmTimer(*timer, due);
  return wasArmed;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  auto& core = Core();
  std::lock_guard guard(core.Lock());
  return core.DisarmTimer(*timer);
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard guard(Core().Lock());
  return timer->Header.SignalState > 0;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
  PVOID objects[] = {object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PVOID) {
  CheckWaitLevel(timeout);
  if (count == 0 || waitType != WaitAny) return STATUS_INVALID_PARAMETER;
  std::vector<DISPATCHER_HEADER*> headers;
  for (ULONG i = 0; i < count; ++i) {
    auto* header = static_cast<DISPATCHER_HEADER*>(objects[i]);
    // Relies on the two event kinds coming first in DispatcherKind, and on Header being the first
    // member of each object, so that the same pointer serves as header and as event.
    if (header->Kind <= DispatcherKind::SynchronizationEvent) {
      auto* event = static_cast<KEVENT*>(objects[i]);
      if (event->External) {
        // A user process's event is waited on by itself; it cannot join a wait on several objects.
        if (count != 1) return STATUS_INVALID_PARAMETER;
        LONGLONG deadline = DeadlineFrom(timeout);
        LONGLONG ms = deadline < 0 ? -1 : (deadline - KernelRuntime::Current().GetClock().Now()) / 10'000;
        // A deadline that has just passed can make ms negative, which ExternalEvent takes as
        // waiting for ever, so it becomes 0. The division drops parts of a millisecond: 25,000
        // units left give 2.
        return event->External->Wait(ms < 0 && deadline >= 0 ? 0 : ms) ? STATUS_WAIT_0 : STATUS_TIMEOUT;
      }
    }
    headers.push_back(header);
  }
  return WaitResult(Core().WaitAny(headers.data(), count, DeadlineFrom(timeout)));
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval) {
  // A delay waits for no object: on the system clock the thread sleeps by
  // itself, to the timer resolution, instead of being woken by the time service.
  if (interval && !KernelRuntime::Current().GetClock().IsManual()) {
    platform::kernel::SleepUntil(DeadlineFrom(interval));
    return STATUS_SUCCESS;
  }
  // Nothing sets this event, so the wait ends only when the manual clock reaches the deadline;
  // with a null interval it does not end.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  KeWaitForSingleObject(&never, Executive, mode, alertable, interval);
  return STATUS_SUCCESS;
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->Queued = false;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2) {
  return KernelRuntime::Current().QueueDpc(dpc, argument1, argument2);
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) { return KernelRuntime::Current().RemoveDpc(dpc); }

void KeFlushQueuedDpcs() { KernelRuntime::Current().FlushDpcs(); }
