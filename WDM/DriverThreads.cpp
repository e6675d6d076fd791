/*
 * Runs background work on system threads of three kinds: a procedure run once, a callback per
 * timer expiry and a callback per wake. The constructors start ThreadMain with the object as
 * context, and the destructors signal an event and join before the members go. Exceptions from
 * callbacks are caught and logged, so a failing call does not end the timer or worker loop.
 */
#include "WDM/DriverThreads.h"

#include "WDM/DebugLog.h"
#include "platform/kernel/ObjectManager.h"

namespace {

constexpr KPRIORITY kHighPriority = 31;
constexpr KPRIORITY kTimerPriority = 17;

// Starts a system thread and keeps a reference to its object; the handle is closed at once.
PKTHREAD StartThread(PKSTART_ROUTINE routine, PVOID context) {
  HANDLE handle;
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context))) {
    QUVO_LOG("Failed to create thread\n");
    return nullptr;
  }
  PVOID object = nullptr;
  // The reference keeps the thread object valid for the later join, even when the thread has
  // already ended.
  NTSTATUS status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
  ZwClose(handle);
  return NT_SUCCESS(status) ? static_cast<PKTHREAD>(object) : nullptr;
}

// A thread object is signalled once its thread has ended, so nothing uses the owner's members
// after this wait.
void JoinThread(PKTHREAD& thread) {
  if (!thread) return;
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  thread = nullptr;
}

}  // namespace

HighPriorityThread::HighPriorityThread(Procedure procedure, PVOID argument)
    : fProcedure(procedure), fArgument(argument) {
  KeInitializeEvent(&fStopEvent, NotificationEvent, FALSE);
  // Started last: ThreadMain may run before the constructor returns and needs the event and both
  // fields ready.
  fThread = StartThread(ThreadMain, this);
}

HighPriorityThread::~HighPriorityThread() {
  KeSetEvent(&fStopEvent, IO_NO_INCREMENT, FALSE);
  JoinThread(fThread);
}

void HighPriorityThread::ThreadMain(PVOID context) {
  auto* self = static_cast<HighPriorityThread*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), kHighPriority);
  try {
    self->fProcedure(self, self->fArgument);
  } catch (...) {
    QUVO_LOG("WTF exception handling worker thread!\n");
  }
}

TimerThread::TimerThread(PVOID owner, Callback callback) : fOwner(owner), fCallback(callback) {
  // A synchronisation timer resets as it satisfies a wait, giving one callback per expiry; the
  // notification stop event stays set.
  KeInitializeTimerEx(&fTimer, SynchronizationTimer);
  KeInitializeEvent(&fStopEvent, NotificationEvent, FALSE);
  fThread = StartThread(ThreadMain, this);
}

TimerThread::~TimerThread() {
  KeSetEvent(&fStopEvent, IO_NO_INCREMENT, FALSE);
  JoinThread(fThread);
  // Cancelled after the join, since a last callback may re-arm the timer, which must not stay
  // queued in freed memory.
  KeCancelTimer(&fTimer);
}

void TimerThread::ThreadMain(PVOID context) {
  auto* self = static_cast<TimerThread*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), kTimerPriority);
  // The stop event comes first: when both are signalled the wait reports index 0, and the thread
  // leaves without another callback.
  PVOID objects[] = {&self->fStopEvent, &self->fTimer};
  for (;;) {
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (status != STATUS_WAIT_0 + 1) return;
    try {
      self->fCallback(self->fOwner);
    } catch (...) {
      QUVO_LOG("WTF exception handling timer thread!\n");
    }
  }
}

void SetTimer(TimerThread* thread, LONGLONG milliseconds, bool periodic) {
  if (!thread || !thread->fThread || milliseconds <= 0) return;
  LARGE_INTEGER due;
  // Negative means relative, in units of 100 ns: 5 ms becomes -50,000.
  due.QuadPart = -milliseconds * 10'000;
  thread->fDueTime = due.QuadPart;
  KeSetTimerEx(&thread->fTimer, due, periodic ? static_cast<LONG>(milliseconds) : 0, nullptr);
}

void CancelTimer(TimerThread* thread) {
  if (thread) KeCancelTimer(&thread->fTimer);
}

WorkerThread::WorkerThread(ThreadCallback* callback, KPRIORITY priority) : fPriority(priority), fCallback(callback) {
  KeInitializeEvent(&fWakeEvent, NotificationEvent, FALSE);
  fThread = StartThread(ThreadMain, this);
}

WorkerThread::~WorkerThread() {
  // Set before the event, so that the thread this wakes finds the flag and leaves.
  fStopping.store(1);
  KeSetEvent(&fWakeEvent, IO_NO_INCREMENT, FALSE);
  JoinThread(fThread);
}

void WorkerThread::ThreadMain(PVOID context) {
  auto* self = static_cast<WorkerThread*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), self->fPriority);
  for (;;) {
    NTSTATUS status = KeWaitForSingleObject(&self->fWakeEvent, Executive, KernelMode, FALSE, nullptr);
    if (status != STATUS_WAIT_0) return;
    // Clear first, then look at the flag: a stop that sets the flag and the event
    // while this thread is between the two is never cleared away unseen.
    KeClearEvent(&self->fWakeEvent);
    if (self->fStopping.load()) return;
    try {
      self->fCallback->DoCallback();
    } catch (...) {
      QUVO_LOG("WTF exception handling worker thread!\n");
    }
  }
}

void WakeWorker(WorkerThread* thread) {
  if (thread && thread->fThread && !thread->fStopping.load()) KeSetEvent(&thread->fWakeEvent, IO_NO_INCREMENT, FALSE);
}
