/*
 * Checks how WorkLoopThread and WorkLoopThread2 start, publish, stop and restart their loop.
 * HookedThread counts its hooks and notes their threads, and a Gate can hold it between the
 * publishing of its loop and Run, which makes that short moment testable. Start returns before the
 * loop exists, so tests that need the loop go through WaitForLoop first. Results of the hooks are
 * read after a Stop has joined the thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "platform/clock/TestClock.h"

namespace {

using namespace workloop_testing;

// Records on which threads its hooks ran; can hold its thread in LoopStarted.
class HookedThread : public WorkLoopThread {
 public:
  explicit HookedThread(bool failOnStart = false, Gate* startGate = nullptr)
      : failOnStart_(failOnStart), startGate_(startGate) {}
  // Joins here, while the overrides and the members they use still exist; the base destructor
  // would come too late.
  ~HookedThread() override { Stop(); }

  std::atomic<int> started{0};
  std::atomic<int> exited{0};
  // Plain ids written on the loop's thread; the join in Stop makes them readable from the test.
  std::thread::id startedOn;
  std::thread::id exitedOn;
  Signal hasExited;

 protected:
  void LoopStarted() override {
    startedOn = std::this_thread::get_id();
    // Counted before the gate and the throw, so a failing start counts as started but not as
    // exited.
    ++started;
    if (startGate_) {
      startGate_->Pass();
    }
    if (failOnStart_) {
      throw std::runtime_error("cannot start");
    }
  }
  void LoopExiting() override {
    exitedOn = std::this_thread::get_id();
    ++exited;
    hasExited.Set();
  }

 private:
  bool failOnStart_;
  Gate* startGate_;
};

TEST(WorkLoopThread, RunsItsHooksOnItsOwnThreadAroundTheLoop) {
  HookedThread thread;
  thread.Start();
  WorkLoop* loop = thread.WaitForLoop();
  ASSERT_NE(loop, nullptr);
  std::thread::id ranOn;
  FunctionItem item(loop, [&] { ranOn = std::this_thread::get_id(); });
  item.Trigger();
  ASSERT_TRUE(Settle(loop));
  item.Detach();
  thread.Stop();
  EXPECT_EQ(thread.Loop(), nullptr);
  EXPECT_EQ(thread.started, 1);
  EXPECT_EQ(thread.exited, 1);
  EXPECT_EQ(thread.startedOn, ranOn);
  EXPECT_EQ(thread.exitedOn, ranOn);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(WorkLoopThread, SecondStartWhileRunningStartsNoSecondThread) {
  HookedThread thread;
  thread.Start();
  // Finds the thread joinable and returns, so LoopStarted runs once.
  thread.Start();
  ASSERT_NE(thread.WaitForLoop(), nullptr);
  thread.Stop();
  EXPECT_EQ(thread.started, 1);
}

TEST(WorkLoopThread, StopWithoutThreadReturns) {
  HookedThread thread;
  thread.Stop();
  // With no thread to wait for, WaitForLoop returns null at once instead of sleeping.
  EXPECT_EQ(thread.WaitForLoop(), nullptr);
  EXPECT_EQ(thread.started, 0);
}

// The stop may come before the new thread has made or run its loop.
TEST(WorkLoopThread, StopRightAfterStartEndsTheThread) {
  // Many rounds let the Stop land at different points of the thread's start. Both hooks must run
  // wherever it lands.
  for (int round = 0; round < 100; ++round) {
    HookedThread thread;
    thread.Start();
    thread.Stop();
    EXPECT_EQ(thread.Loop(), nullptr);
    EXPECT_EQ(thread.started, thread.exited);
  }
}

TEST(WorkLoopThread, StopBetweenLoopCreationAndRunIsKept) {
  Gate startGate;
  HookedThread thread(/*failOnStart=*/false, &startGate);
  thread.Start();
  ASSERT_TRUE(startGate.WaitUntilEntered());
  WorkLoop* loop = thread.WaitForLoop();
  ASSERT_NE(loop, nullptr);
  // Stops the loop directly: thread.Stop() would go on to join and block, since the thread is
  // still held at the gate.
  loop->Stop();
  startGate.Open();
  // The loop ends by itself, before anyone joins the thread.
  EXPECT_TRUE(thread.hasExited.Wait());
  thread.Stop();
}

TEST(WorkLoopThread, StopWakesALoopIdleOnTheTestClock) {
  // Installed before the thread starts, so the loop's first wait is on this clock, and destroyed
  // after the thread has been joined.
  platform::TestClock clock;
  platform::ScopedProcessClock useTestClock(clock);
  HookedThread thread;
  thread.Start();
  ASSERT_NE(thread.WaitForLoop(), nullptr);
  // Asleep for a day of test time that never passes: only the Stop wakes it.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  thread.Stop();
  EXPECT_EQ(thread.exited, 1);
}

TEST(WorkLoopThread, StartsAgainAfterStop) {
  HookedThread thread;
  for (int round = 1; round <= 3; ++round) {
    thread.Start();
    // Each round has a new loop, as the earlier one was destroyed with its thread. The counts add
    // up over the rounds because the HookedThread stays the same.
    WorkLoop* loop = thread.WaitForLoop();
    ASSERT_NE(loop, nullptr);
    ASSERT_TRUE(Settle(loop));
    thread.Stop();
    EXPECT_EQ(thread.started, round);
    EXPECT_EQ(thread.exited, round);
  }
}

TEST(WorkLoopThread, DestructorStopsTheThread) {
  std::atomic<bool> ran{false};
  {
    // Leaves the block without a Stop; a std::thread destroyed while still joinable would
    // terminate the test program.
    HookedThread thread;
    thread.Start();
    FunctionItem item(thread.WaitForLoop(), [&] { ran = true; });
    item.Trigger();
    ASSERT_TRUE(Settle(item.Loop()));
    item.Detach();
  }
  EXPECT_TRUE(ran);
}

TEST(WorkLoopThread, FailingStartEndsTheThreadQuietly) {
  HookedThread thread(/*failOnStart=*/true);
  thread.Start();
  // The exception skips Run and LoopExiting, yet the ended thread is still joinable and this Stop
  // must join it without hanging.
  thread.Stop();
  EXPECT_EQ(thread.started, 1);
  EXPECT_EQ(thread.exited, 0);
  EXPECT_EQ(thread.Loop(), nullptr);
}

TEST(WorkLoopThread, StopFromItsOwnCallbackEndsTheLoop) {
  HookedThread thread;
  thread.Start();
  WorkLoop* loop = thread.WaitForLoop();
  Signal stopped;
  FunctionItem stopper(loop, [&] {
    // Runs on the loop's own thread, which cannot join itself, so Stop returns after stopping the
    // loop and leaves the thread joinable.
    thread.Stop();
    stopped.Set();
  });
  stopper.Trigger();
  ASSERT_TRUE(stopped.Wait());
  // The loop has ended by itself; this Stop only joins.
  thread.Stop();
  EXPECT_EQ(thread.exited, 1);
}

// An owner that forgets to detach its item before the loop's thread ends.
TEST(WorkLoopThread, ItemOutlivingItsLoopThreadIsHarmless) {
  auto thread = std::make_unique<HookedThread>();
  thread->Start();
  FunctionItem item(thread->WaitForLoop(), [] {});
  // Destroys the WorkLoop while the item is still bound; the calls below must not reach for it.
  thread.reset();
  item.Trigger();
  item.Cancel();
}

// A new thread may get the id of an ended one; it still gets a queue of its own.
TEST(WorkLoopThread, NewThreadDoesNotInheritItemsOfAnEndedOne) {
  HookedThread thread;
  std::atomic<int> staleRuns{0};
  for (int round = 0; round < 20; ++round) {
    thread.Start();
    FunctionItem stale(thread.WaitForLoop(), [&] { ++staleRuns; });
    thread.Stop();
    // Goes to the queue of the ended thread. If the next thread took that queue over, the stale
    // item would run before Settle's marker.
    stale.Trigger();
    thread.Start();
    ASSERT_TRUE(Settle(thread.WaitForLoop()));
    thread.Stop();
  }
  EXPECT_EQ(staleRuns, 0);
}

TEST(WorkLoopThread2, StartReturnsWithItsLoopReady) {
  WorkLoopThread2 thread;
  EXPECT_EQ(thread.Loop(), nullptr);
  for (int round = 0; round < 2; ++round) {
    thread.Start();
    ASSERT_NE(thread.Loop(), nullptr);
    Signal ran;
    FunctionItem item(thread.Loop(), [&] { ran.Set(); });
    item.Trigger();
    EXPECT_TRUE(ran.Wait());
    // The test wakes inside the callback's Set, so the callback may still be returning; Detach and
    // WaitUntilIdle see it out before ran and item are destroyed.
    item.Detach();
    item.WaitUntilIdle();
    thread.Stop();
    EXPECT_EQ(thread.Loop(), nullptr);
  }
}

}  // namespace
