#pragma once
// The running kernel: one per kernel host process (and one per kernel test).
// It owns the clock, the dispatcher, the pool, the object manager, the I/O and
// plug-and-play managers and the service threads (deferred procedure calls and
// work items), and stops them in order when it goes.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/InterruptDelivery.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace platform::kernel {

class DispatcherCore;
class IoManager;
class ObjectManager;
class PnpManager;
class PoolTracker;
class ServiceQueue;

class KernelRuntime {
 public:
  using DebugSink = std::function<void(const std::string& text)>;

  struct Options {
    bool testClock = false;  // time moves only by AdvanceClock
    DebugSink debugSink;     // default: standard error
  };

  KernelRuntime();
  explicit KernelRuntime(Options options);
  ~KernelRuntime();
  KernelRuntime(const KernelRuntime&) = delete;
  KernelRuntime& operator=(const KernelRuntime&) = delete;

  // The running kernel; a kernel call without one fails loudly.
  static KernelRuntime& Current();

  Clock& GetClock() { return *clock_; }
  DispatcherCore& Dispatcher() { return *dispatcher_; }
  PoolTracker& Pool() { return *pool_; }
  ObjectManager& Objects() { return *objects_; }
  IoManager& Io() { return *io_; }
  PnpManager& Pnp() { return *pnp_; }

  // Queued by a service routine while this thread delivers an interrupt, the
  // call runs on this thread after the routine (see InterruptDeliveryScope).
  bool QueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2);
  bool RemoveDpc(KDPC* dpc);
  // Returns once every deferred call queued before it has run, also those
  // waiting for the thread that delivers their interrupt.
  void FlushDpcs();
  // The calls an interrupt delivery collected: run here at dispatch level, or
  // by the deferred-call thread when this thread is at that level already.
  void RunDeferredCalls(std::span<const InterruptDeliveryScope::DeferredCall> calls);
  void QueueWork(std::function<void()> work);
  // Device interrupts are delivered on a thread of their own at the deferred
  // calls' priority, since the deferred calls of their service routines run
  // there too.
  void QueueInterrupt(std::function<void()> delivery);

  void DebugOutput(const std::string& text);
  void SetDebugSink(DebugSink sink);

  // Test clock only: moves time on by `milliseconds`, firing timers and time-outs in
  // due order, then waits until the kernel is idle again.
  void AdvanceClock(LONGLONG milliseconds);
  // Test clock only: a processor stall of `ticks` has passed; timers that fell
  // due meanwhile fire. Unlike AdvanceClock it does not wait for idleness: the
  // stalling thread is one of those that would be waited for.
  void PassStalledTime(LONGLONG ticks);
  // Waits (up to a few seconds of real time) until every system thread is blocked in
  // a kernel wait and no deferred call or work item is pending. False if it never got there.
  bool WaitUntilIdle();

  // A system thread is live while its procedure runs, and inside the kernel until
  // it has dropped its own reference to its thread object, which happens after
  // its waiters are released. The kernel does not stop before the last one left.
  void SystemThreadCreated();
  void SystemThreadExited() { --liveSystemThreads_; }
  void SystemThreadLeft();
  int LiveSystemThreads() const { return liveSystemThreads_; }

 private:
  void RunQueuedDpc(KDPC* dpc, std::uint64_t ticket);
  bool DpcsOnDeliveringThreads();

  std::unique_ptr<Clock> clock_;
  std::unique_ptr<PoolTracker> pool_;
  std::unique_ptr<ObjectManager> objects_;
  std::unique_ptr<DispatcherCore> dispatcher_;
  std::unique_ptr<IoManager> io_;
  std::unique_ptr<ServiceQueue> dpcQueue_;
  std::unique_ptr<ServiceQueue> workQueue_;
  std::unique_ptr<ServiceQueue> interruptQueue_;
  std::unique_ptr<PnpManager> pnp_;
  // Guards the queued state of every DPC; timers queue theirs under the dispatcher
  // lock. The interface's clock queues its deferred call under it on a real-time
  // thread, beside ordinary threads that queue theirs.
  PriorityInheritingMutex dpcLock_;
  // Entries of queuedDpcs_ come back to this pool rather than to the allocator,
  // whose locks an ordinary thread may hold while preempted: queueing a deferred
  // call allocates nothing once as many were queued at once before.
  std::pmr::unsynchronized_pool_resource dpcEntries_;
  // Each queued DPC with the ticket of its queueing: a DPC taken off the queue may be
  // freed at once, so the queue finds its entries here and never reads a removed DPC.
  std::pmr::unordered_map<KDPC*, std::uint64_t> queuedDpcs_{&dpcEntries_};
  std::uint64_t nextDpcTicket_ = 0;
  // Deferred calls held by interrupt-delivering threads and not yet run.
  int dpcsOnDeliveringThreads_ = 0;
  std::condition_variable_any deliveringThreadsDone_;
  std::mutex sinkLock_;
  DebugSink debugSink_;
  std::atomic<int> liveSystemThreads_{0};
  std::mutex threadsLock_;
  std::condition_variable threadsLeft_;
  int systemThreadsInKernel_ = 0;
};

}  // namespace platform::kernel
