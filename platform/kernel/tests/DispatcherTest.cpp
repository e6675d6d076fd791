/*
 * Exercises events, mutexes, timed waits, timers and deferred procedure calls on a clock that the
 * tests move themselves. System threads do the waiting and record what they saw in atomics, while
 * the test body signals, advances the clock and compares. Those threads use objects on the test's
 * stack, so each TestThread is declared after them and joins in its destructor before they go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/SystemThread.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

using platform::kernel::testing::TestKernel;

// A negative due time is relative, in 100-ns units: 2000 ms becomes -20,000,000. A positive value
// would mean an absolute time.
LARGE_INTEGER Relative(LONGLONG ms) {
  LARGE_INTEGER due;
  due.QuadPart = -ms * 10'000;
  return due;
}

// Starts a system thread and keeps its object so the test can join it.
class TestThread {
 public:
  TestThread(PKSTART_ROUTINE routine, PVOID context) {
    HANDLE handle;
    EXPECT_EQ(STATUS_SUCCESS,
              PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, context));
    PVOID object;
    EXPECT_EQ(STATUS_SUCCESS,
              ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr));
    // The reference taken above keeps the thread object valid without the handle; Join waits on it
    // and then drops it.
    ZwClose(handle);
    thread_ = static_cast<PKTHREAD>(object);
  }
  ~TestThread() { Join(); }
  void Join() {
    if (!thread_) return;
    KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
    // Clearing the pointer makes a second Join, such as the destructor's after an explicit one, do
    // nothing.
    ObDereferenceObject(std::exchange(thread_, nullptr));
  }

 private:
  PKTHREAD thread_ = nullptr;
};

struct EventWaiters {
  KEVENT event;
  std::atomic<int> woken{0};
};

void WaitOnce(PVOID context) {
  auto* shared = static_cast<EventWaiters*>(context);
  KeWaitForSingleObject(&shared->event, Executive, KernelMode, FALSE, nullptr);
  ++shared->woken;
}

struct EventCase {
  EVENT_TYPE type;
  int wokenBySet;
  LONG stateAfter;
};

class EventKinds : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventKinds, ReleaseWaitersAsTheirKindSays) {
  TestKernel kernel;
  EventWaiters shared;
  KeInitializeEvent(&shared.event, GetParam().type, FALSE);
  {
    TestThread first(WaitOnce, &shared), second(WaitOnce, &shared);
    // Both threads have to be blocked before the event is set, so the count shows how many waiters
    // one set releases. The second idle wait lets the woken threads count themselves before the
    // check.
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    KeSetEvent(&shared.event, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    EXPECT_EQ(GetParam().wokenBySet, shared.woken.load());
    EXPECT_EQ(GetParam().stateAfter, KeReadStateEvent(&shared.event));
    // A synchronization event let one thread through and reset itself. Without another set, the
    // remaining thread would keep the join at the end of this block waiting forever.
    if (shared.woken < 2) KeSetEvent(&shared.event, IO_NO_INCREMENT, FALSE);
  }
  EXPECT_EQ(2, shared.woken.load());
}

INSTANTIATE_TEST_SUITE_P(Kernel, EventKinds,
                         ::testing::Values(EventCase{NotificationEvent, 2, 1}, EventCase{SynchronizationEvent, 1, 0}));

TEST(KernelMutex, IsReentrantByItsOwnerAndReleasedAfterTheLastRelease) {
  TestKernel kernel;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr));
  EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr));
  std::atomic<NTSTATUS> other{-1};
  // The attempt needs another thread because the owner's own wait would succeed again. Its zero
  // timeout polls the mutex and returns at once.
  std::thread contender([&] {
    LARGE_INTEGER poll{};
    other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
  });
  contender.join();
  EXPECT_EQ(STATUS_TIMEOUT, other.load());
  KeReleaseMutex(&mutex, FALSE);
  // A free mutex reads 1 and each nested acquisition lowers it: two waits give -1, the first
  // release 0 and the second 1.
  EXPECT_EQ(0, KeReadStateMutex(&mutex)) << "still held once";
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(1, KeReadStateMutex(&mutex));
}

struct TimedWait {
  KEVENT never;
  // The value -1 marks a wait that has not returned yet.
  std::atomic<NTSTATUS> result{-1};
};

void WaitTwoSeconds(PVOID context) {
  auto* wait = static_cast<TimedWait*>(context);
  LARGE_INTEGER timeout = Relative(2000);
  wait->result = KeWaitForSingleObject(&wait->never, Executive, KernelMode, FALSE, &timeout);
}

TEST(KernelWait, TimesOutOnTheTestClockWithoutSleeping) {
  TestKernel kernel;
  TimedWait wait;
  KeInitializeEvent(&wait.never, NotificationEvent, FALSE);
  TestThread waiter(WaitTwoSeconds, &wait);
  // Stops 1 ms short of the 2000 ms timeout, where the result must be untouched; the next
  // millisecond reaches it exactly.
  kernel.Advance(1999);
  EXPECT_EQ(-1, wait.result.load());
  kernel.Advance(1);
  EXPECT_EQ(STATUS_TIMEOUT, wait.result.load());
}

// A processor stall takes its time on the test clock too: code that spins on
// the counter (reading a bus's frame number until it changes) gets there.
TEST(KernelWait, AStallOnTheTestClockMovesItOnAndFiresTheTimersThatFellDue) {
  TestKernel kernel;
  TimedWait wait;
  KeInitializeEvent(&wait.never, NotificationEvent, FALSE);
  TestThread waiter(WaitTwoSeconds, &wait);
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  const LONGLONG before = KeQueryPerformanceCounter(nullptr).QuadPart;
  // These 1999 stalls of 1000 microseconds end 1 ms before the timeout. The check below expects
  // 10,000 counter ticks per millisecond, which is one per 100 ns.
  for (int i = 0; i < 1999; ++i) KeStallExecutionProcessor(1000);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - before, 1999 * 10'000);
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(-1, wait.result.load());
  KeStallExecutionProcessor(1000);
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(STATUS_TIMEOUT, wait.result.load());
}

// A timer thread as drivers build them: a synchronisation timer and a stop event.
struct TimerLoop {
  KTIMER timer;
  KEVENT stop;
  std::atomic<int> callbacks{0};
  std::atomic<LONGLONG> lastFiredAt{0};
};

void RunTimerLoop(PVOID context) {
  auto* loop = static_cast<TimerLoop*>(context);
  // The order gives the wait result its meaning: index 0 is the stop event and ends the loop,
  // index 1 is the timer and counts a callback.
  PVOID objects[] = {&loop->stop, &loop->timer};
  while (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
         STATUS_WAIT_0 + 1) {
    ++loop->callbacks;
    loop->lastFiredAt = static_cast<LONGLONG>(KeQueryInterruptTime());
  }
}

TEST(SynchronizationTimer, ReArmingBeforeExpiryMovesTheDueTimeAndFiresOnce) {
  TestKernel kernel;
  TimerLoop loop;
  KeInitializeTimerEx(&loop.timer, SynchronizationTimer);
  KeInitializeEvent(&loop.stop, NotificationEvent, FALSE);
  TestThread thread(RunTimerLoop, &loop);
  LONGLONG start = static_cast<LONGLONG>(KeQueryInterruptTime());
  EXPECT_FALSE(KeSetTimerEx(&loop.timer, Relative(2000), 0, nullptr));
  kernel.Advance(1500);
  // Setting the timer again at 1500 ms replaces the due time of 2000 ms with 3500 ms. Another 1999
  // ms reaches 3499 with no callback, and one more fires it.
  EXPECT_TRUE(KeSetTimerEx(&loop.timer, Relative(2000), 0, nullptr)) << "was still armed";
  kernel.Advance(1999);
  EXPECT_EQ(0, loop.callbacks.load());
  kernel.Advance(1);
  EXPECT_EQ(1, loop.callbacks.load());
  EXPECT_EQ(3500 * 10'000, loop.lastFiredAt - start);
  // The period is 0, so the timer does not arm itself again and ten more seconds add nothing.
  kernel.Advance(10'000);
  EXPECT_EQ(1, loop.callbacks.load());
  // The loop waits without a timeout, so stop must be set before the thread's destructor joins it.
  KeSetEvent(&loop.stop, IO_NO_INCREMENT, FALSE);
}

TEST(SynchronizationTimer, PeriodicTimerFiresEveryPeriodAndCancelStopsIt) {
  TestKernel kernel;
  TimerLoop loop;
  KeInitializeTimerEx(&loop.timer, SynchronizationTimer);
  KeInitializeEvent(&loop.stop, NotificationEvent, FALSE);
  TestThread thread(RunTimerLoop, &loop);
  KeSetTimerEx(&loop.timer, Relative(10), 10, nullptr);
  // Advances one period at a time because a synchronization timer holds a single signal; one jump
  // of 50 ms could merge several expiries before the thread runs.
  for (int i = 0; i < 5; ++i) kernel.Advance(10);
  EXPECT_EQ(5, loop.callbacks.load());
  // A periodic timer stays armed after each expiry, so cancelling it reports TRUE.
  EXPECT_TRUE(KeCancelTimer(&loop.timer));
  kernel.Advance(100);
  EXPECT_EQ(5, loop.callbacks.load());
  KeSetEvent(&loop.stop, IO_NO_INCREMENT, FALSE);
}

struct DpcRecord {
  std::atomic<int> runs{0};
  std::atomic<KIRQL> level{PASSIVE_LEVEL};
};

void RecordDpc(KDPC*, PVOID context, PVOID, PVOID) {
  auto* record = static_cast<DpcRecord*>(context);
  record->level = KeGetCurrentIrql();
  ++record->runs;
}

TEST(DeferredProcedureCall, TimerDpcRunsOnceAtDispatchLevel) {
  TestKernel kernel;
  DpcRecord record;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &record);
  KTIMER timer;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeSetTimerEx(&timer, Relative(5), 0, &dpc);
  kernel.Advance(5);
  EXPECT_EQ(1, record.runs.load());
  EXPECT_EQ(DISPATCH_LEVEL, record.level.load());
  // A notification timer stays signalled after it expires, so its state can still be read here.
  EXPECT_TRUE(KeReadStateTimer(&timer));
}

// Holds the DPC queue until the test lets it go (kernel waits are not allowed at dispatch level).
void WaitForRelease(KDPC*, PVOID context, PVOID, PVOID) { static_cast<std::shared_future<void>*>(context)->wait(); }

// A driver may free a DPC as soon as it took it off the queue; the queue must not
// touch it afterwards (the sanitizer tree reports the freed read).
TEST(DeferredProcedureCall, RemovedDpcIsNeverTouchedAgainAndFlushWaitsForTheRunningOne) {
  TestKernel kernel;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  KDPC blocking;
  KeInitializeDpc(&blocking, WaitForRelease, &released);
  // This routine occupies the queue until the promise is set, which keeps the next DPC queued long
  // enough to be removed.
  ASSERT_TRUE(KeInsertQueueDpc(&blocking, nullptr, nullptr));
  DpcRecord record;
  // Allocated on the heap so that it can be freed while the queue is still held up.
  auto removed = std::make_unique<KDPC>();
  KeInitializeDpc(removed.get(), RecordDpc, &record);
  ASSERT_TRUE(KeInsertQueueDpc(removed.get(), nullptr, nullptr));
  EXPECT_TRUE(KeRemoveQueueDpc(removed.get()));
  removed.reset();
  KDPC requeued;
  KeInitializeDpc(&requeued, RecordDpc, &record);
  ASSERT_TRUE(KeInsertQueueDpc(&requeued, nullptr, nullptr));
  // Must come before the flush, which would otherwise wait forever for the blocked routine.
  release.set_value();
  KeFlushQueuedDpcs();
  // Both later DPCs share this record, so a count of 1 means the requeued one ran and the removed
  // one did not.
  EXPECT_EQ(1, record.runs.load());
}

}  // namespace
