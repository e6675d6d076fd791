/*
 * Checks the order, timing and lifetime rules of work loops through the callbacks that run.
 * Fixture tests use a loop on its own thread with time on a test clock: they move the clock, then
 * call Settle, whose marker item runs behind everything due, and read the RunLog. A Gate holds the
 * loop thread inside a callback where calls must land before the loop goes on. The
 * WorkLoopOnThisThread tests run a loop on the test's own thread, so Run returns there after a
 * Stop from a callback, another thread or an earlier call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/DebugOutput.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

using namespace workloop_testing;

// A loop on a thread of its own, with time on a test clock.
class WorkLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    thread_.Start();
    ASSERT_NE(Loop(), nullptr);
  }

  WorkLoop* Loop() { return thread_.Loop(); }

  // An item on the loop that records its runs under `name`.
  std::unique_ptr<FunctionItem> Recorder(const std::string& name) {
    return std::make_unique<FunctionItem>(Loop(), [this, name] { runs_.Add(name); });
  }

  void AdvanceAndSettle(std::int64_t milliseconds) {
    clock_.AdvanceMilliseconds(milliseconds);
    ASSERT_TRUE(Settle(Loop()));
  }

  // The order matters: thread_ comes last, so it is destroyed first and its thread is joined while
  // the test clock and runs_ still exist.
  platform::ScopedTestRoot root_;
  platform::TestClock clock_;
  platform::ScopedProcessClock useTestClock_{clock_};
  RunLog runs_;
  WorkLoopThread2 thread_;
};

TEST_F(WorkLoopTest, TriggeredFiveTimesBeforeItRunsRunsOnce) {
  Gate gate;
  // Keeps the loop thread busy until all five triggers are in; without it the loop could run the
  // item between two triggers and count more than one run.
  FunctionItem blocker(Loop(), [&] { gate.Pass(); });
  auto item = Recorder("item");
  blocker.Trigger();
  ASSERT_TRUE(gate.WaitUntilEntered());
  for (int i = 0; i < 5; ++i) {
    item->Trigger();
  }
  gate.Open();
  ASSERT_TRUE(Settle(Loop()));
  EXPECT_EQ(runs_.Count("item"), 1);
}

TEST_F(WorkLoopTest, ItemsTriggeredInTheSameTickRunInTriggerOrder) {
  Gate gate;
  FunctionItem blocker(Loop(), [&] { gate.Pass(); });
  auto a = Recorder("a");
  auto b = Recorder("b");
  auto c = Recorder("c");
  blocker.Trigger();
  ASSERT_TRUE(gate.WaitUntilEntered());
  // The clock stands still, so all three get the same due time. The order c, a, b differs from the
  // order of creation, which therefore cannot pass for trigger order.
  c->Trigger();
  a->Trigger();
  b->Trigger();
  gate.Open();
  ASSERT_TRUE(Settle(Loop()));
  EXPECT_EQ(runs_.Names(), (std::vector<std::string>{"c", "a", "b"}));
}

class WorkLoopDelayTest : public WorkLoopTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(WorkLoopDelayTest, ScheduledItemRunsOnceWhenItsDelayHasPassed) {
  std::uint32_t delay = GetParam();
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), delay, false);
  // With a delay of 15 the clock goes to 14 (no run), to 15 (one run) and then 150 further, where
  // a repeat would show. With a delay of 1 this first step is 0 ms.
  AdvanceAndSettle(delay - 1);
  EXPECT_EQ(runs_.Count("item"), 0);
  AdvanceAndSettle(1);
  EXPECT_EQ(runs_.Count("item"), 1);
  AdvanceAndSettle(10 * delay);
  EXPECT_EQ(runs_.Count("item"), 1);
}

INSTANTIATE_TEST_SUITE_P(Delays, WorkLoopDelayTest, testing::Values(1u, 15u, 2000u, 10000u, 15000u));

// The order expected when "a" is scheduled again, with or without a Cancel before it.
struct RescheduleCase {
  const char* name;
  bool cancelFirst;
  std::vector<std::string> order;
};

class WorkLoopRescheduleTest : public WorkLoopTest, public testing::WithParamInterface<RescheduleCase> {};

// Both items end up due at the same time; their order shows whether "a" kept
// its place in the queue.
TEST_P(WorkLoopRescheduleTest, PendingItemKeepsItsPlaceAndTakesTheNewTime) {
  auto a = Recorder("a");
  auto b = Recorder("b");
  Loop()->ScheduleAfter(a.get(), 100, false);
  Loop()->ScheduleAfter(b.get(), 200, false);
  if (GetParam().cancelFirst) {
    a->Cancel();
  }
  // Now "a" is due at 200 like "b". Still pending, it keeps its place ahead of "b"; cancelled
  // first, it joins the queue behind "b".
  Loop()->ScheduleAfter(a.get(), 200, false);
  AdvanceAndSettle(199);
  EXPECT_TRUE(runs_.Names().empty());
  AdvanceAndSettle(1);
  EXPECT_EQ(runs_.Names(), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(Places, WorkLoopRescheduleTest,
                         testing::Values(RescheduleCase{"Rescheduled", false, {"a", "b"}},
                                         RescheduleCase{"CancelledAndScheduledAnew", true, {"b", "a"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkLoopTest, RepeatingItemRunsEveryPeriod) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, true);
  for (int period = 1; period <= 3; ++period) {
    // Stops 1 ms short of each due time (100, 200, 300): in the second round the count is still 1
    // at 199 and becomes 2 at 200.
    AdvanceAndSettle(99);
    EXPECT_EQ(runs_.Count("item"), period - 1);
    AdvanceAndSettle(1);
    EXPECT_EQ(runs_.Count("item"), period);
  }
}

TEST_F(WorkLoopTest, TriggerOnAPendingRepeatingItemChangesNothing) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, true);
  // The item is pending for 100, so the trigger neither makes it due now nor shifts the repeat at
  // 200.
  item->Trigger();
  AdvanceAndSettle(99);
  EXPECT_EQ(runs_.Count("item"), 0);
  AdvanceAndSettle(1);
  EXPECT_EQ(runs_.Count("item"), 1);
  AdvanceAndSettle(100);
  EXPECT_EQ(runs_.Count("item"), 2);
}

TEST_F(WorkLoopTest, RescheduleChangesPeriodAndRepeatFlag) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, true);
  Loop()->ScheduleAfter(item.get(), 300, false);
  // No run by 299 shows that the old due time of 100 is gone; the 1000 ms after the run at 300
  // show that the old repeat is gone too.
  AdvanceAndSettle(299);
  EXPECT_EQ(runs_.Count("item"), 0);
  AdvanceAndSettle(1);
  AdvanceAndSettle(1000);
  EXPECT_EQ(runs_.Count("item"), 1);
}

// How far the first callback moves the clock, and how long after the catch-up run the third run is
// due, both in milliseconds.
struct LateCase {
  std::int64_t callbackTakes;
  std::int64_t untilNextRun;
};

class WorkLoopLateTest : public WorkLoopTest, public testing::WithParamInterface<LateCase> {};

// The first run takes longer than the period (the callback moves the clock):
// the item runs again at once, once, and then keeps its period.
TEST_P(WorkLoopLateTest, LateRepeatingItemRunsOnceAtOnceThenKeepsItsPeriod) {
  bool first = true;
  FunctionItem item(Loop(), [&] {
    runs_.Add("item");
    if (first) {
      first = false;
      // Moving the test clock from inside the callback makes it seem slow without any real
      // waiting.
      clock_.AdvanceMilliseconds(GetParam().callbackTakes);
    }
  });
  Loop()->ScheduleAfter(&item, 100, true);
  AdvanceAndSettle(100);
  // The first run moved the clock; settle again for what is due after it.
  ASSERT_TRUE(Settle(Loop()));
  EXPECT_EQ(runs_.Count("item"), 2);
  AdvanceAndSettle(GetParam().untilNextRun - 1);
  EXPECT_EQ(runs_.Count("item"), 2);
  AdvanceAndSettle(1);
  EXPECT_EQ(runs_.Count("item"), 3);
}

// The first run starts at 100 and the second is due at 200. Taking 150 ms ends it at 250: the
// second run comes at once and the third at 300, 50 ms on. Taking 250 ms ends it at 350, when 300
// has passed as well; that run is not made up for, and the next is expected a full period later,
// at 450.
INSTANTIATE_TEST_SUITE_P(Lateness, WorkLoopLateTest,
                         testing::Values(LateCase{150, 50}, LateCase{250, 100}, LateCase{1000, 100}),
                         [](const auto& info) { return "Takes" + std::to_string(info.param.callbackTakes) + "ms"; });

TEST_F(WorkLoopTest, CancelledItemDoesNotRun) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, false);
  item->Cancel();
  AdvanceAndSettle(100);
  EXPECT_EQ(runs_.Count("item"), 0);
}

TEST_F(WorkLoopTest, CancelWhileRunningLetsTheCallbackFinishAndEndsTheRepeats) {
  Gate gate;
  FunctionItem item(Loop(), [&] {
    runs_.Add("item");
    gate.Pass();
  });
  Loop()->ScheduleAfter(&item, 100, true);
  // Moves the clock without Settle, whose marker could not run while the gate holds the loop
  // thread.
  clock_.AdvanceMilliseconds(100);
  ASSERT_TRUE(gate.WaitUntilEntered());
  item.Cancel();
  gate.Open();
  // The first callback has to be over before time moves on, so that the 1000 ms, ten periods, test
  // the repeats alone.
  item.WaitUntilIdle();
  AdvanceAndSettle(1000);
  EXPECT_EQ(runs_.Count("item"), 1);
}

TEST_F(WorkLoopTest, WaitUntilIdleReturnsOnlyAfterTheCallbackReturned) {
  Gate gate;
  std::atomic<bool> callbackDone{false};
  FunctionItem item(Loop(), [&] {
    gate.Pass();
    callbackDone = true;
  });
  item.WaitUntilIdle();  // idle: returns at once
  item.Trigger();
  ASSERT_TRUE(gate.WaitUntilEntered());
  std::atomic<bool> sawDone{false};
  std::jthread waiter([&] {
    item.WaitUntilIdle();
    // Copies the flag at the moment WaitUntilIdle returns. The waiter may get there before or
    // after the gate opens; the flag must be set either way.
    sawDone = callbackDone.load();
  });
  gate.Open();
  waiter.join();
  EXPECT_TRUE(sawDone);
}

TEST_F(WorkLoopTest, CallbackMayRescheduleAndCancelItsOwnItem) {
  int runs = 0;
  FunctionItem item(Loop(), [&] {
    // Runs one and two schedule the next; run three cancels from inside the callback. A loop that
    // held its queue's lock during callbacks would block on either call.
    if (++runs < 3) {
      Loop()->ScheduleAfter(&item, 10, false);
    } else {
      Loop()->Cancel(&item);
    }
  });
  item.Trigger();
  // The first run may come before or after the first advance, so the third comes at 20 or 30 ms;
  // five steps leave time for an unwanted fourth.
  for (int i = 0; i < 5; ++i) {
    AdvanceAndSettle(10);
  }
  EXPECT_EQ(runs, 3);
}

TEST_F(WorkLoopTest, ThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  platform::DebugOutputCapture output;
  FunctionItem thrower(Loop(), [] { throw std::runtime_error("boom"); });
  auto after = Recorder("after");
  thrower.Trigger();
  // Queued behind the thrower, so it runs only if the loop survives the exception.
  after->Trigger();
  ASSERT_TRUE(Settle(Loop()));
  EXPECT_EQ(runs_.Count("after"), 1);
  EXPECT_NE(output.Text().find("Work item failed: boom"), std::string::npos) << output.Text();
}

TEST_F(WorkLoopTest, UnboundItemIgnoresTriggerAndCancel) {
  // Without Init the item has no loop, and each call must return without one.
  WorkItem unbound;
  unbound.Trigger();
  unbound.Cancel();
  unbound.Detach();
  EXPECT_EQ(unbound.Loop(), nullptr);
}

TEST_F(WorkLoopTest, DetachedItemIsOffItsLoop) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, false);
  item->Detach();
  // The trigger after Detach has no loop to go to, and the advance to 100 shows that the earlier
  // schedule went as well.
  item->Trigger();
  AdvanceAndSettle(100);
  EXPECT_EQ(runs_.Count("item"), 0);
  EXPECT_EQ(item->Loop(), nullptr);
}

TEST_F(WorkLoopTest, DestroyedItemLeavesItsLoop) {
  auto item = Recorder("item");
  Loop()->ScheduleAfter(item.get(), 100, false);
  // The queue holds plain pointers, so an item destroyed while pending must be taken off it or the
  // loop would call through a dangling one.
  item.reset();
  AdvanceAndSettle(100);
  EXPECT_TRUE(runs_.Names().empty());
}

// Loops of the calling thread, run and stopped here.

TEST(WorkLoopOnThisThread, StopBeforeRunMakesRunReturnAtOnce) {
  WorkLoop loop;
  loop.Stop();
  loop.Run();
  // The stop was spent on that Run; the next Run goes on until its own Stop.
  int runs = 0;
  FunctionItem stopper(&loop, [&] {
    ++runs;
    loop.Stop();
  });
  stopper.Trigger();
  loop.Run();
  EXPECT_EQ(runs, 1);
}

TEST(WorkLoopOnThisThread, LoopsOfOneThreadShareTheirItems) {
  WorkLoop first;
  WorkLoop second;
  int runs = 0;
  // Bound through one loop, run and stopped through the other: this ends only if both use one
  // queue.
  FunctionItem item(&second, [&] {
    ++runs;
    first.Stop();
  });
  item.Trigger();
  first.Run();
  EXPECT_EQ(runs, 1);
}

TEST(WorkLoopOnThisThread, LoopsOfOtherThreadsDoNotRunTheseItems) {
  WorkLoopThread2 other;
  other.Start();
  WorkLoop mine;
  int runs = 0;
  FunctionItem item(&mine, [&] {
    ++runs;
    mine.Stop();
  });
  item.Trigger();
  // Had the item landed on the other thread's queue, it would have run there before Settle's
  // marker.
  ASSERT_TRUE(Settle(other.Loop()));
  EXPECT_EQ(runs, 0);
  mine.Run();
  EXPECT_EQ(runs, 1);
}

TEST(WorkLoopOnThisThread, ThreadGetsAFreshQueueOnceItsLoopsAreGone) {
  // A plain WorkLoopItem holds no reference to a queue, so nothing here keeps the old one alive
  // once its WorkLoop is gone.
  WorkLoopItem forgotten([](WorkLoopItem*, void*) { FAIL() << "an item of a dropped queue ran"; }, nullptr);
  {
    WorkLoop old;
    old.Trigger(&forgotten);
  }
  WorkLoop fresh;
  FunctionItem stopper(&fresh, [&] { fresh.Stop(); });
  // In a queue shared with the forgotten item, that item would be due first and fail the test
  // before this one stops the loop.
  stopper.Trigger();
  fresh.Run();
}

TEST(WorkLoopOnThisThread, StopFromAnotherThreadWakesAnIdleLoop) {
  WorkLoop loop;
  Signal running;
  FunctionItem started(&loop, [&] { running.Set(); });
  started.Trigger();
  std::jthread stopper([&] {
    // Waiting for a callback puts the Stop after the start of Run; an earlier Stop would just be
    // remembered and wake nothing.
    ASSERT_TRUE(running.Wait());
    loop.Stop();
  });
  loop.Run();
}

// A loop that went idle while a test's clock stood in for the real one still
// sleeps on that clock when the test puts the real one back and drops its own.
TEST(WorkLoopAcrossClocks, LoopThatIdledOnATestClockRunsItemsAfterTheClockIsGone) {
  WorkLoopThread2 thread;
  thread.Start();
  Signal first;
  Signal second;
  bool ranOnce = false;
  FunctionItem item(thread.Loop(), [&] { (std::exchange(ranOnce, true) ? second : first).Set(); });
  {
    auto clock = std::make_unique<platform::TestClock>();
    // Declared after the clock, so the real clock is back in place before the test clock is freed.
    platform::ScopedProcessClock useClock(*clock);
    item.Trigger();
    ASSERT_TRUE(first.Wait());
    ASSERT_TRUE(clock->WaitForSleepers(1)) << "the loop idles on the test clock";
  }
  // The loop went to sleep on a clock that no longer exists; this trigger has to wake it all the
  // same.
  item.Trigger();
  EXPECT_TRUE(second.Wait());
}

}  // namespace
