#pragma once
// The driver's three kinds of system threads. Each destructor waits for its
// thread without time-out, so it must not run on that thread. A thread that
// cannot be created leaves its owner without one, and the operations do nothing.

#include <atomic>

#include "WDM/PoolAllocation.h"
#include "WDM/ThreadCallback.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SystemThread.h"

// Runs procedure(argument) once at real-time priority 31; the procedure watches the stop event.
class HighPriorityThread : public PoolObject {
 public:
  using Procedure = void (*)(HighPriorityThread* thread, PVOID argument);

  HighPriorityThread(Procedure procedure, PVOID argument);
  ~HighPriorityThread();
  HighPriorityThread(const HighPriorityThread&) = delete;
  HighPriorityThread& operator=(const HighPriorityThread&) = delete;

  bool IsRunning() const { return fThread != nullptr; }
  PKEVENT StopEvent() { return &fStopEvent; }

 private:
  static void ThreadMain(PVOID context);

  PKTHREAD fThread = nullptr;
  KEVENT fStopEvent;
  Procedure fProcedure;
  PVOID fArgument;
};

// Calls callback(owner) on its own thread (priority 17) each time its
// synchronisation timer expires. Re-arming before expiry moves the due time.
class TimerThread : public PoolObject {
 public:
  using Callback = void (*)(PVOID owner);

  TimerThread(PVOID owner, Callback callback);
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  bool IsRunning() const { return fThread != nullptr; }

 private:
  friend void SetTimer(TimerThread* thread, LONGLONG milliseconds, bool periodic);
  friend void CancelTimer(TimerThread* thread);
  static void ThreadMain(PVOID context);

  PKTHREAD fThread = nullptr;
  KTIMER fTimer;
  KEVENT fStopEvent;
  LONGLONG fDueTime = 0;
  PVOID fOwner;
  Callback fCallback;
};

// milliseconds <= 0 does nothing; else arms relative, periodic with that period when asked.
void SetTimer(TimerThread* thread, LONGLONG milliseconds, bool periodic);
void CancelTimer(TimerThread* thread);

// Calls the callback's DoCallback each time it is woken; wakes during a callback give one more callback.
class WorkerThread : public PoolObject {
 public:
  WorkerThread(ThreadCallback* callback, KPRIORITY priority);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool IsRunning() const { return fThread != nullptr; }

 private:
  friend void WakeWorker(WorkerThread* thread);
  static void ThreadMain(PVOID context);

  KPRIORITY fPriority;
  PKTHREAD fThread = nullptr;
  KEVENT fWakeEvent;
  std::atomic<ULONG> fStopping{0};
  ThreadCallback* fCallback;
};

void WakeWorker(WorkerThread* thread);
