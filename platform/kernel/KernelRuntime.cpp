/*
 * Builds and tears down the kernel's parts and carries deferred calls from queueing to execution.
 * QueueDpc gives a DPC a ticket, then either posts it to dpcQueue_ or leaves it with the thread
 * that is delivering an interrupt, whose batch comes back through RunDeferredCalls. Both ways end
 * in RunQueuedDpc, which checks the ticket before it touches the DPC. dpcLock_ guards the tickets,
 * the Queued flags and the count of calls held by delivering threads; flushing and idle detection
 * depend on that count as well as on the queues.
 */
#include "platform/kernel/KernelRuntime.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/kernel/BugCheck.h"
#include "platform/kernel/DispatcherCore.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/ServiceQueue.h"

namespace platform::kernel {
namespace {

std::atomic<KernelRuntime*> current{nullptr};

void QueueTimerDpc(KDPC* dpc) { KernelRuntime::Current().QueueDpc(dpc, nullptr, nullptr); }

// Interrupts and deferred calls preempt every thread, the real-time audio
// threads of programs (levels up to about 80) and the highest kernel thread
// (SystemThread) included; only the simulated hardware's own threads, which
// keep time for the device, stand above them. Where real-time scheduling is
// refused they run above normal priority. Work items run at normal priority.
constexpr ServiceThreadPriority kInterruptPriority{84, -10};
constexpr ServiceThreadPriority kWorkPriority{0, 0};

}  // namespace

KernelRuntime::KernelRuntime() : KernelRuntime(Options{}) {}

KernelRuntime::KernelRuntime(Options options) : debugSink_(std::move(options.debugSink)) {
  if (current.load()) BugCheck(kKernelNotRunning, "a second kernel runtime in one process");
  // Published first, so Current() answers during construction, but an accessor is usable only once
  // its part has been made.
  current = this;
  if (options.testClock) {
    clock_ = std::make_unique<TestClock>();
  } else {
    clock_ = std::make_unique<SystemClock>();
  }
  pool_ = std::make_unique<PoolTracker>();
  objects_ = std::make_unique<ObjectManager>();
  dispatcher_ = std::make_unique<DispatcherCore>(*clock_);
  dispatcher_->SetDpcSink(QueueTimerDpc);
  io_ = std::make_unique<IoManager>();
  dpcQueue_ = std::make_unique<ServiceQueue>(DISPATCH_LEVEL, kInterruptPriority);
  workQueue_ = std::make_unique<ServiceQueue>(PASSIVE_LEVEL, kWorkPriority);
  interruptQueue_ = std::make_unique<ServiceQueue>(PASSIVE_LEVEL, kInterruptPriority);
  pnp_ = std::make_unique<PnpManager>();
}

KernelRuntime::~KernelRuntime() {
  pnp_.reset();
  // The queues go before the dispatcher, the I/O manager, the objects and the pool, which their
  // work may still use.
  interruptQueue_.reset();
  workQueue_.reset();
  dpcQueue_.reset();
  // A thread whose procedure still runs might never leave, so it is a bug check. One that has
  // finished but not yet dropped its thread object is waited for, because that last step needs
  // objects_.
  if (liveSystemThreads_ != 0) BugCheck(0xCB, "kernel stopped while system threads still run");
  {
    std::unique_lock guard(threadsLock_);
    threadsLeft_.wait(guard, [this] { return systemThreadsInKernel_ == 0; });
  }
  io_.reset();
  dispatcher_.reset();
  objects_.reset();
  pool_.reset();
  current = nullptr;
}

void KernelRuntime::SystemThreadCreated() {
  ++liveSystemThreads_;
  std::lock_guard guard(threadsLock_);
  ++systemThreadsInKernel_;
}

void KernelRuntime::SystemThreadLeft() {
  // Notified under the lock: the runtime cannot go before this call is done with it.
  std::lock_guard guard(threadsLock_);
  --systemThreadsInKernel_;
  threadsLeft_.notify_all();
}

KernelRuntime& KernelRuntime::Current() {
  auto* runtime = current.load();
  if (!runtime) BugCheck(kKernelNotRunning, "kernel call without a running kernel");
  return *runtime;
}

bool KernelRuntime::QueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2) {
  auto* delivery = InterruptDeliveryScope::Current();
  std::uint64_t ticket;
  {
    std::lock_guard guard(dpcLock_);
    // A second queueing before the DPC has run changes nothing: the first arguments stay in force.
    if (dpc->Queued) return false;
    dpc->Queued = true;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    ticket = ++nextDpcTicket_;
    queuedDpcs_[dpc] = ticket;
    // Raised under the same lock as the ticket, so FlushDpcs cannot miss a call that is held but
    // not yet handed to the delivery scope.
    if (delivery) ++dpcsOnDeliveringThreads_;
  }
  if (delivery) {
    delivery->Defer({dpc, ticket});
  } else {
    dpcQueue_->Post([this, dpc, ticket] { RunQueuedDpc(dpc, ticket); });
  }
  return true;
}

void KernelRuntime::RunQueuedDpc(KDPC* dpc, std::uint64_t ticket) {
  PVOID first, second;
  {
    std::lock_guard guard(dpcLock_);
    auto found = queuedDpcs_.find(dpc);
    // If a DPC is queued with ticket 5, removed and queued again with ticket 6, the first entry
    // finds 6 and returns, and the second runs the call. The address alone could not tell the two
    // apart.
    if (found == queuedDpcs_.end() || found->second != ticket) return;  // removed from the queue meanwhile
    queuedDpcs_.erase(found);
    // The flag is cleared and the arguments are copied before the routine starts, so the routine
    // can queue its own DPC again. It runs outside the lock because QueueDpc takes that lock.
    dpc->Queued = false;
    first = dpc->SystemArgument1;
    second = dpc->SystemArgument2;
  }
  dpc->DeferredRoutine(dpc, dpc->DeferredContext, first, second);
}

void KernelRuntime::RunDeferredCalls(std::span<const InterruptDeliveryScope::DeferredCall> calls) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    for (auto call : calls) dpcQueue_->Post([this, call] { RunQueuedDpc(call.dpc, call.ticket); });
  } else {
    KIRQL previous;
    KeRaiseIrql(DISPATCH_LEVEL, &previous);
    for (auto call : calls) RunQueuedDpc(call.dpc, call.ticket);
    KeLowerIrql(previous);
  }
  std::lock_guard guard(dpcLock_);
  // Lowered only after the calls have run or been posted. Posted calls are then covered by the
  // queue flush that follows the wait in FlushDpcs.
  dpcsOnDeliveringThreads_ -= static_cast<int>(calls.size());
  if (dpcsOnDeliveringThreads_ == 0) deliveringThreadsDone_.notify_all();
}

bool KernelRuntime::RemoveDpc(KDPC* dpc) {
  std::lock_guard guard(dpcLock_);
  // The posted entry stays where it is and later finds no ticket. A routine that has already
  // started is not waited for; that takes FlushDpcs.
  queuedDpcs_.erase(dpc);
  return std::exchange(dpc->Queued, false);
}

void KernelRuntime::FlushDpcs() {
  {
    std::unique_lock guard(dpcLock_);
    // This wait comes before the queue flush because a delivering thread may still post its calls
    // to that queue. A thread that holds such calls itself must not wait here, since it is the one
    // that lowers the count.
    deliveringThreadsDone_.wait(guard, [this] { return dpcsOnDeliveringThreads_ == 0; });
  }
  dpcQueue_->Flush();
}

bool KernelRuntime::DpcsOnDeliveringThreads() {
  std::lock_guard guard(dpcLock_);
  return dpcsOnDeliveringThreads_ != 0;
}

void KernelRuntime::QueueWork(std::function<void()> work) { workQueue_->Post(std::move(work)); }

void KernelRuntime::QueueInterrupt(std::function<void()> delivery) { interruptQueue_->Post(std::move(delivery)); }

void KernelRuntime::DebugOutput(const std::string& text) {
  DebugSink sink;
  {
    std::lock_guard guard(sinkLock_);
    // Copied so that the sink runs without sinkLock_ and may itself print or replace the sink.
    sink = debugSink_;
  }
  if (sink) {
    sink(text);
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

void KernelRuntime::SetDebugSink(DebugSink sink) {
  std::lock_guard guard(sinkLock_);
  debugSink_ = std::move(sink);
}

void KernelRuntime::AdvanceClock(LONGLONG milliseconds) {
  auto* testClock = dynamic_cast<TestClock*>(clock_.get());
  if (!testClock) BugCheck(kKernelNotRunning, "AdvanceClock needs the test clock");
  // Lets running threads reach their waits and set their timers before time moves; the second wait
  // lets the work released by the move finish.
  WaitUntilIdle();
  dispatcher_->AdvanceManualClock(*testClock, testClock->Now() + milliseconds * kTicksPerMillisecond);
  WaitUntilIdle();
}

void KernelRuntime::PassStalledTime(LONGLONG ticks) {
  auto* testClock = dynamic_cast<TestClock*>(clock_.get());
  if (!testClock) BugCheck(kKernelNotRunning, "PassStalledTime needs the test clock");
  dispatcher_->AdvanceManualClock(*testClock, testClock->Now() + ticks);
}

bool KernelRuntime::WaitUntilIdle() {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int quietRounds = 0;
  while (std::chrono::steady_clock::now() < giveUp) {
    // The checks are read one after another, not as a snapshot, so work can move to a place
    // already checked. One busy round resets the count.
    bool idle = dispatcher_->RunnableSystemThreads() == 0 && dpcQueue_->IsIdle() && workQueue_->IsIdle() &&
                interruptQueue_->IsIdle() && !DpcsOnDeliveringThreads();
    // Idle twice in a row: a deferred call that just finished may have woken a thread.
    quietRounds = idle ? quietRounds + 1 : 0;
    if (quietRounds >= 2) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace platform::kernel
