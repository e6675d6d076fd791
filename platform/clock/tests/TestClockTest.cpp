/*
 * Drives the hand-moved clock with real threads. A helper thread sleeps on the clock, the test
 * waits until it is counted as a sleeper, then moves the time or notifies it and joins the thread
 * to read how its wait ended. The closing tests check that installed process clocks nest and that
 * the real clock answers a past deadline without sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock/TestClock.h"

namespace platform {
namespace {

// One thread waiting on a clock for a deadline, as a work loop or a long poll does.
class DeadlineWaiter {
 public:
  DeadlineWaiter(Clock& clock, Ticks deadline)
      : thread_([this, &clock, deadline] {
          std::unique_lock lock(mutex_);
          std::cv_status status = std::cv_status::no_timeout;
          // A spurious wake gives no_timeout with notified_ still false, so the thread waits again
          // for the same deadline. A notification that comes before the first wait skips the loop
          // and leaves no_timeout as the result.
          while (!notified_ && status == std::cv_status::no_timeout) {
            status = clock.WaitUntil(condition_, lock, deadline);
          }
          result_ = status;
        }) {}
  // Lets the thread finish when a test leaves early on a failed ASSERT; otherwise the join in
  // thread_'s destructor could block for good.
  ~DeadlineWaiter() { Notify(); }

  void Notify() {
    {
      std::lock_guard guard(mutex_);
      notified_ = true;
    }
    condition_.notify_all();
  }
  // Call it once: a second join would throw. The join also makes reading result_ without the mutex
  // sound, as the thread has ended by then.
  std::optional<std::cv_status> Result() {
    thread_.join();
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool notified_ = false;
  std::optional<std::cv_status> result_;
  // Declared last, so the thread starts after the members it uses exist and is joined before they
  // are destroyed.
  std::jthread thread_;
};

TEST(TestClock, StartsWhereToldAndMovesOnlyWhenAdvanced) {
  TestClock clock(5 * kTicksPerSecond);
  EXPECT_EQ(clock.Now(), 5 * kTicksPerSecond);
  clock.AdvanceMilliseconds(1500);
  // 5 s is 5,000 ms, and 1,500 ms more makes 6,500 ms.
  EXPECT_EQ(clock.Now(), 6'500 * kTicksPerMillisecond);
  clock.Advance(3);
  EXPECT_EQ(clock.Now(), 6'500 * kTicksPerMillisecond + 3);
}

TEST(TestClock, DeadlineThatHasComeReturnsAtOnce) {
  TestClock clock(100);
  std::mutex mutex;
  std::condition_variable condition;
  std::unique_lock lock(mutex);
  // Long past, one tick past and exactly now: a deadline equal to the current time counts as come.
  for (Ticks deadline : {Ticks{0}, Ticks{99}, Ticks{100}}) {
    EXPECT_EQ(clock.WaitUntil(condition, lock, deadline), std::cv_status::timeout) << deadline;
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_EQ(clock.SleeperCount(), 0u);
}

TEST(TestClock, WaiterWakesExactlyWhenItsDeadlineComes) {
  TestClock clock;
  DeadlineWaiter waiter(clock, 2000 * kTicksPerMillisecond);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.AdvanceMilliseconds(1999);
  // Still asleep: nothing woke it, so it is counted as sleeping.
  EXPECT_EQ(clock.SleeperCount(), 1u);
  clock.AdvanceMilliseconds(1);
  EXPECT_EQ(waiter.Result(), std::cv_status::timeout);
  EXPECT_EQ(clock.SleeperCount(), 0u);
}

TEST(TestClock, NotifyWakesWaiterBeforeItsDeadline) {
  TestClock clock;
  DeadlineWaiter waiter(clock, kTicksPerSecond);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  waiter.Notify();
  // The time never moved, so the deadline of one second cannot be what ended the wait.
  EXPECT_EQ(waiter.Result(), std::cv_status::no_timeout);
}

TEST(TestClock, AdvanceWakesOnlyWaitersWhoseDeadlineCame) {
  TestClock clock;
  DeadlineWaiter early(clock, 10);
  DeadlineWaiter late(clock, 20);
  ASSERT_TRUE(clock.WaitForSleepers(2));
  clock.Advance(15);
  EXPECT_EQ(early.Result(), std::cv_status::timeout);
  // At 15 the deadline 10 has come and 20 has not, so one sleeper remains until the next 5 ticks.
  EXPECT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(5);
  EXPECT_EQ(late.Result(), std::cv_status::timeout);
}

TEST(TestClock, AdvanceRacingWaitersNeverLosesAWakeUp) {
  for (int round = 0; round < 200; ++round) {
    TestClock clock;
    DeadlineWaiter waiter(clock, 1);
    // There is no WaitForSleepers here on purpose: the thread may reach its wait before or after
    // the advance. If after, it finds 1 <= 1 and returns at once; if before, the advance must wake
    // it.
    clock.Advance(1);
    EXPECT_EQ(waiter.Result(), std::cv_status::timeout) << round;
  }
}

// A thread that went to sleep on a test's clock (a work loop gone idle while
// the test ran) must not be left sleeping on a clock that is gone.
TEST(TestClock, GoingAwayEndsEveryWaitAsIfItsDeadlineHadCome) {
  auto clock = std::make_unique<TestClock>();
  DeadlineWaiter waiter(*clock, kTicksPerSecond);
  ASSERT_TRUE(clock->WaitForSleepers(1));
  // Blocks until the waiter has left the clock. The timeout status ends the waiter's loop, so it
  // does not call the destroyed clock again.
  clock.reset();
  EXPECT_EQ(waiter.Result(), std::cv_status::timeout);
}

TEST(ProcessClock, IsMonotonicUntilATestInstallsItsOwn) {
  EXPECT_EQ(&ProcessClock(), &MonotonicClock());
  TestClock outer;
  {
    ScopedProcessClock installOuter(outer);
    EXPECT_EQ(&ProcessClock(), &outer);
    TestClock inner;
    {
      ScopedProcessClock installInner(inner);
      EXPECT_EQ(&ProcessClock(), &inner);
    }
    // Leaving the inner scope brings back the clock installed before it, not the real one.
    EXPECT_EQ(&ProcessClock(), &outer);
  }
  EXPECT_EQ(&ProcessClock(), &MonotonicClock());
}

TEST(MonotonicClock, NeverGoesBackAndPastDeadlinesReturnAtOnce) {
  Clock& clock = MonotonicClock();
  Ticks first = clock.Now();
  EXPECT_GE(clock.Now(), first);
  std::mutex mutex;
  std::condition_variable condition;
  std::unique_lock lock(mutex);
  EXPECT_EQ(clock.WaitUntil(condition, lock, first - kTicksPerSecond), std::cv_status::timeout);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace platform
