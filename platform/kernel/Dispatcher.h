#pragma once
// Dispatcher objects: events, mutexes, timers and thread objects that threads
// wait on, with Windows' wait semantics (a synchronisation event or timer
// releases one waiter and resets; a mutex is re-entrant by its owner).

#include <memory>
#include <vector>

#include "platform/kernel/KernelTypes.h"

namespace platform::kernel {
struct Waiter;
class ExternalEvent;
}  // namespace platform::kernel

enum class DispatcherKind : UCHAR { NotificationEvent, SynchronizationEvent, Mutex, NotificationTimer, SynchronizationTimer, Thread };

struct DISPATCHER_HEADER {
  DispatcherKind Kind = DispatcherKind::NotificationEvent;
  LONG SignalState = 0;
  std::vector<platform::kernel::Waiter*> Waiters;
};

struct KEVENT {
  DISPATCHER_HEADER Header;
  // Set for events that user processes created: signalling reaches them across the process boundary.
  std::shared_ptr<platform::kernel::ExternalEvent> External;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KMUTEX {
  DISPATCHER_HEADER Header;
  const void* Owner = nullptr;  // the owning thread's identity
  ULONG Recursion = 0;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID context, PVOID argument1, PVOID argument2);

struct KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine = nullptr;
  PVOID DeferredContext = nullptr;
  PVOID SystemArgument1 = nullptr;
  PVOID SystemArgument2 = nullptr;
  bool Queued = false;
};
using PKDPC = KDPC*;
using PRKDPC = KDPC*;

struct KTIMER {
  DISPATCHER_HEADER Header;
  LONGLONG DueTime = 0;  // absolute interrupt time
  LONG Period = 0;       // ms
  KDPC* Dpc = nullptr;
  bool Inserted = false;
};
using PKTIMER = KTIMER*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime < 0: relative 100-ns units; > 0: absolute interrupt time. Returns whether it was already set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
// Returns once every DPC queued before the call has finished running (passive level only).
void KeFlushQueuedDpcs();

// timeout: null waits for ever; negative is relative 100-ns units; positive absolute; 0 polls.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PVOID waitBlockArray);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

namespace platform::kernel {

// An event that lives outside the kernel host (a user process's event).
class ExternalEvent {
 public:
  virtual ~ExternalEvent() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Waits up to timeoutMs (negative: for ever); true when signalled.
  virtual bool Wait(LONGLONG timeoutMs) = 0;
};

}  // namespace platform::kernel
