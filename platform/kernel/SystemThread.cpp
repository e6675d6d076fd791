#include "platform/kernel/SystemThread.h"

#include <sched.h>
#include <unistd.h>

#include <optional>

#include "platform/kernel/DispatcherCore.h"
#include "platform/kernel/KernelRuntime.h"
#include "platform/kernel/ServiceQueue.h"

namespace {

thread_local KTHREAD* currentThread = nullptr;
thread_local KTHREAD foreignThread;  // threads the kernel did not create (host, tests)

// Kernel priorities above the normal 8 become lower nice values where permitted.
int NiceValueFor(KPRIORITY priority) {
  if (priority <= 8) return 0;
  return priority >= 16 ? -(priority - 12) : -(priority - 8);
}

// Windows runs its real-time priorities (16 and up) above every thread of a
// program of ordinary class. Where the whole process runs real-time (a shielded
// benchmark starts it so) they become real-time levels above the process's own,
// so a driver's thread runs on past the program threads it wakes, as it would
// there, instead of handing them the processor at each wake-up; otherwise nice
// values stand in for them. Nothing when the process does not run real-time.
std::optional<int> ProcessRealTimeLevel() {
  sched_param parameter{};
  if (sched_getscheduler(getpid()) != SCHED_FIFO || sched_getparam(getpid(), &parameter) != 0) return std::nullopt;
  return parameter.sched_priority - sched_get_priority_min(SCHED_FIFO);
}

// The highest priority runs at dispatch level on a real system: above every
// program's thread, real-time audio threads (levels up to about 80) included,
// and below the interrupts and deferred calls (KernelRuntime).
constexpr int kHighestThreadRealTimeLevel = 83;

// `runtime` is the kernel that made the thread: once its waiters are released the
// test or host may already be stopping that kernel and starting the next one, so
// the thread's last steps must never look up the current kernel.
void ThreadBody(platform::kernel::KernelRuntime* runtime, KTHREAD* thread, PKSTART_ROUTINE routine, PVOID context) {
  platform::kernel::MarkSystemThread();
  currentThread = thread;
  routine(context);
  auto& core = runtime->Dispatcher();
  // Counted out before the thread object is signalled: whoever waits for the
  // thread sees it gone from the counts as well.
  core.SystemThreadEnded();
  runtime->SystemThreadExited();
  {
    std::lock_guard guard(core.Lock());
    thread->Header.SignalState = 1;
    core.Signal(thread->Header);
  }
  runtime->Objects().Dereference(thread);
  runtime->SystemThreadLeft();
}

}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK, POBJECT_ATTRIBUTES, HANDLE, CLIENT_ID*,
                              PKSTART_ROUTINE routine, PVOID context) {
  auto& runtime = platform::kernel::KernelRuntime::Current();
  auto* thread = new KTHREAD;
  thread->Header.Kind = DispatcherKind::Thread;
  // The running thread holds the first reference; the handle holds another.
  runtime.Objects().Insert(thread, *PsThreadType, [thread] {
    if (thread->Thread.joinable()) {
      if (thread->Thread.get_id() == std::this_thread::get_id()) {
        thread->Thread.detach();
      } else {
        thread->Thread.join();
      }
    }
    delete thread;
  });
  *threadHandle = runtime.Objects().CreateHandle(thread);
  runtime.Dispatcher().SystemThreadStarted();
  runtime.SystemThreadCreated();
  thread->Thread = std::thread(ThreadBody, &runtime, thread, routine, context);
  return STATUS_SUCCESS;
}

PKTHREAD KeGetCurrentThread() { return currentThread ? currentThread : &foreignThread; }

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  KPRIORITY previous = std::exchange(thread->Priority, priority);
  if (thread == KeGetCurrentThread()) {
    // The highest priority is for threads that keep time for the hardware (an
    // audio engine's pacer): real-time scheduling where the system permits it,
    // so a busy machine's ordinary threads do not delay their wake-ups.
    if (priority >= HIGH_PRIORITY && platform::kernel::ApplyRealTimeLevel(kHighestThreadRealTimeLevel)) {
      return previous;
    }
    const std::optional<int> processLevel = ProcessRealTimeLevel();
    if (priority < LOW_REALTIME_PRIORITY || !processLevel ||
        !platform::kernel::ApplyRealTimeLevel(*processLevel + 1 + (priority - LOW_REALTIME_PRIORITY))) {
      platform::kernel::ApplyNiceValue(NiceValueFor(priority));
    }
  }
  return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->Priority; }
