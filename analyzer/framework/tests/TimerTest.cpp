/*
 * Drives timers on a clock that moves when a test says so, and lets them fire by pumping the main
 * thread's message queue. The Timers fixture installs that clock, and its Advance moves the time
 * and then pumps; tests that need to see the state between the two do them apart. Small Timer
 * subclasses count their fires or run a callback, which may itself move the clock, pump, restart
 * or destroy a timer. Starts, stops and destruction from worker threads are covered too, followed
 * by short checks of the removal lock and the aligned buffer that need no clock.
 */
#include "analyzer/framework/Timer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "analyzer/framework/AutoVMBuffer.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/framework/RemoveLock.h"
#include "platform/clock/TestClock.h"
#include "platform/gui/Messages.h"
#include "platform/win32/Threads.h"
#include "platform/win32/Time.h"

namespace Grandel {
namespace {

// Handles what the main thread's queue holds now, as its message loop would.
void Pump() {
  MSG message{};
  // PeekMessageW does not block, so the loop ends when nothing is due at the clock's present time.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

class CallbackTimer : public Timer {
 public:
  explicit CallbackTimer(std::function<void()> onFire) : onFire_(std::move(onFire)) {}
  // Stops while onFire_ and this class's Fire still exist; by the time the base destructor runs,
  // both are gone.
  ~CallbackTimer() override { Stop(); }
  void Fire() override { onFire_(); }

 private:
  std::function<void()> onFire_;
};

class CountingTimer : public Timer {
 public:
  ~CountingTimer() override { Stop(); }
  void Fire() override {
    ++fires;
    // Kept so that a test can tell which thread ran the fire, whichever thread started the timer.
    fireThread = GetCurrentThreadId();
  }
  int fires = 0;
  DWORD fireThread = 0;
};

// A Fire owned outside the timer, so the timer can go while it runs.
class BorrowingTimer : public Timer {
 public:
  // Keeps a reference, so the function must outlive the timer and a temporary must not be passed.
  // With nothing of its own to protect, the class has no Stop in a destructor and leaves the
  // ending to Timer.
  explicit BorrowingTimer(const std::function<void()>& onFire) : onFire_(onFire) {}
  void Fire() override { onFire_(); }

 private:
  const std::function<void()>& onFire_;
};

// A test clock start at which CurrentTime is a whole second, so periods of
// binary fractions (0.125 s, 0.25 s) add up exactly and due times are exact.
platform::Ticks WholeSecondStart() {
  // base is the part of a second that the system time shows at monotonic zero, and the start adds
  // what is missing to a whole one. With base at 0.3 s the start is 100.7 s, and the two add up to
  // 101 s. The outer remainder keeps a base of zero from adding a full second.
  constexpr platform::Ticks kSecond = platform::kTicksPerSecond;
  const auto base = static_cast<platform::Ticks>(platform::win32::SystemTimeOfMonotonic(0) % kSecond);
  return 100 * kSecond + (kSecond - base) % kSecond;
}

class Timers : public ::testing::Test {
 protected:
  // Messages left in the queue by an earlier test are handled here, before the test's own timers
  // exist.
  void SetUp() override { Pump(); }
  void Advance(int milliseconds) {
    clock_.AdvanceMilliseconds(milliseconds);
    Pump();
  }
  // Declared before useClock_, which refers to it and so has to be destroyed first.
  platform::TestClock clock_{WholeSecondStart()};
  platform::ScopedProcessClock useClock_{clock_};
};

TEST_F(Timers, CurrentTimeCountsSecondsOnTheProcessClock) {
  const double before = CurrentTime();
  clock_.AdvanceMilliseconds(1500);
  EXPECT_NEAR(CurrentTime() - before, 1.5, 1e-6);
}

TEST(CurrentTimeOfTheSystem, CountsFrom2001) {
  // 2026 begins 788,918,400 s after 2001.
  EXPECT_GT(CurrentTime(), 788918400.0);
  // The upper bound is five years of 366 days, 31,622,400 s each, enough to catch a wrong epoch or
  // unit.
  EXPECT_LT(CurrentTime(), 788918400.0 + 5 * 31622400.0);
}

TEST(MainThread, IsTheProcessFirstThread) {
  // On Linux the first thread's id equals the process id. The worker then asks as well, since the
  // answer must not depend on who asks.
  EXPECT_EQ(MainThreadId(), static_cast<DWORD>(getpid()));
  DWORD seenOnWorker = 0;
  std::thread([&] { seenOnWorker = MainThreadId(); }).join();
  EXPECT_EQ(seenOnWorker, MainThreadId());
}

TEST_F(Timers, PeriodZeroFiresEveryTenMillisecondsAndOnceWhenOneShot) {
  CountingTimer periodic;
  periodic.Start(false);
  Advance(9);
  EXPECT_EQ(periodic.fires, 0);
  // Each round moves 1 ms onto a due time and then 9 ms to just before the next, so the fires fall
  // at 10, 20 and 30 ms and none falls between.
  for (int i = 1; i <= 3; ++i) {
    Advance(1);
    EXPECT_EQ(periodic.fires, i);
    Advance(9);
    EXPECT_EQ(periodic.fires, i) << "not before ten milliseconds";
  }
  periodic.Stop();
  CountingTimer oneShot;
  oneShot.Start(true);
  Advance(10);
  EXPECT_EQ(oneShot.fires, 1);
  Advance(100);
  EXPECT_EQ(oneShot.fires, 1);
}

TEST_F(Timers, AFireBlockingThreePeriodsFiresOnceAtTheNextWholePeriod) {
  int fires = 0;
  CallbackTimer timer([&] {
    if (++fires == 1) {
      // The first fire starts at 125 ms and returns at 500 ms, having run over the due times 250,
      // 375 and 500. One fire stands for them all, at 510 ms because SetTimer waits at least 10
      // ms. The third then comes at 625 ms, a multiple of 125, not at 635.
      clock_.AdvanceMilliseconds(375);
    }
  });
  timer.SetPeriod(0.125);
  timer.Start(false);
  Advance(125);
  EXPECT_EQ(fires, 1);
  Advance(0);
  EXPECT_EQ(fires, 1) << "the missed periods are skipped, not caught up";
  Advance(10);
  EXPECT_EQ(fires, 2) << "the period that was due as it returned, as a late timer";
  Advance(113);
  EXPECT_EQ(fires, 2);
  Advance(2);
  EXPECT_EQ(fires, 3) << "and the phase is kept";
}

TEST_F(Timers, APeriodicTimerFiredLateIsDueAgainAtItsNextPeriodToTheTick) {
  // 2^-7 s, exact in seconds and in ticks: the rest of a period after a fire
  // 3 ms late is 4.8125 ms, below whole milliseconds and SetTimer's 10 ms floor.
  constexpr platform::Ticks kPeriod = platform::kTicksPerSecond / 128;
  CountingTimer timer;
  const platform::Ticks start = clock_.Now();
  timer.SetPeriod(1.0 / 128);
  timer.Start(false);
  clock_.Advance(kPeriod + 3 * platform::kTicksPerMillisecond);
  Pump();
  ASSERT_EQ(timer.fires, 1);
  // CurrentTime, read from a count of ticks since 1601 in a double, resolves
  // 16 ticks (1.6 us): the due time holds to within that.
  constexpr platform::Ticks kResolution = 16;
  for (int period = 2; period <= 4; ++period) {
    // Moves to 16 ticks before the due time, counted from start rather than from the last fire, so
    // the small overshoots do not add up. A period is 78,125 ticks; for period 2 the clock goes to
    // start + 156,234, and the step of 32 ticks below takes it to 16 past the due time.
    clock_.Advance(start + kPeriod * period - kResolution - clock_.Now());
    Pump();
    EXPECT_EQ(timer.fires, period - 1) << "not before period " << period;
    clock_.Advance(2 * kResolution);
    Pump();
    EXPECT_EQ(timer.fires, period) << "period " << period << " fires at its due time";
  }
}

TEST_F(Timers, SetPeriodOnAnIdleTimerOnlyStoresIt) {
  CountingTimer timer;
  timer.SetPeriod(0.125);
  // Longer than the period, yet nothing fires, because the timer has not been started. The period
  // then counts from Start, not from SetPeriod.
  Advance(200);
  EXPECT_EQ(timer.fires, 0);
  timer.Start(true);
  Advance(124);
  EXPECT_EQ(timer.fires, 0);
  Advance(1);
  EXPECT_EQ(timer.fires, 1);
}

TEST_F(Timers, SetPeriodOnARunningTimerCountsTheNewPeriodFromNow) {
  CountingTimer timer;
  timer.SetPeriod(1.0);
  timer.Start(false);
  Advance(500);
  // Set at 500 ms, the new period makes the timer due at 750 ms. The old due time of 1000 ms no
  // longer counts, nor does the time already waited.
  timer.SetPeriod(0.25);
  Advance(249);
  EXPECT_EQ(timer.fires, 0);
  Advance(1);
  EXPECT_EQ(timer.fires, 1);
}

TEST_F(Timers, TheFirstDueWin32TimerFiresEveryOverdueTimer) {
  CountingTimer first;
  CountingTimer second;
  first.SetPeriod(0.125);
  second.SetPeriod(0.25);
  first.Start(true);
  second.Start(true);
  clock_.AdvanceMilliseconds(300);
  MSG message{};
  // One message is taken by hand instead of pumping, to show that a single WM_TIMER serves both
  // timers: at 300 ms the due times 125 and 250 have passed. The Pump further down shows that the
  // second timer does not fire again from a message of its own.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  DispatchMessageW(&message);
  EXPECT_EQ(first.fires, 1);
  EXPECT_EQ(second.fires, 1);
  Pump();
  EXPECT_EQ(second.fires, 1);
}

TEST_F(Timers, AThrowingFireIsSwallowedAndRescheduled) {
  int fires = 0;
  CallbackTimer timer([&] {
    ++fires;
    throw std::runtime_error("fire");
  });
  timer.SetPeriod(0.125);
  timer.Start(false);
  Advance(125);
  // The second fire shows both that the exception did not get out through the message dispatch and
  // that the next period was still armed.
  Advance(125);
  EXPECT_EQ(fires, 2);
}

TEST_F(Timers, APeriodicTimerStoppedOrRestartedInsideItsOwnFireKeepsThatChange) {
  int fires = 0;
  // A callback is built before the timer that holds it, so it reaches that timer through this
  // pointer, which is set before Start.
  CallbackTimer* self = nullptr;
  CallbackTimer stopping([&] {
    ++fires;
    self->Stop();
  });
  self = &stopping;
  stopping.SetPeriod(0.125);
  stopping.Start(false);
  Advance(125);
  Advance(500);
  EXPECT_EQ(fires, 1) << "stopped inside its Fire, it stays stopped";

  int restarts = 0;
  {
    CallbackTimer restarting([&] {
      ++restarts;
      // The restart takes the place of the timer's own next period. If both were armed, the count
      // after the second step would be above two.
      self->Start(false);
    });
    self = &restarting;
    restarting.SetPeriod(0.125);
    restarting.Start(false);
    Advance(125);
    Advance(125);
    EXPECT_EQ(restarts, 2);
  }
  // Gone with one fire armed: nothing of it may fire any more.
  CountingTimer other;
  // This timer's first fire falls at the same moment as the one the destroyed timer had armed, so
  // a leftover would show up in restarts.
  other.SetPeriod(0.125);
  other.Start(false);
  Advance(125);
  Advance(125);
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(other.fires, 2);
}

TEST_F(Timers, ATimerStartedOnAWorkerFiresOnTheMainThreadAfterThePostedMessage) {
  CountingTimer timer;
  timer.SetPeriod(0.125);
  // A Win32 thread timer belongs to the thread that creates it, so a start on a worker can only
  // post a request to the main thread. Nothing is armed until that message is pumped.
  std::thread([&] { timer.Start(true); }).join();
  clock_.AdvanceMilliseconds(125);
  EXPECT_EQ(timer.fires, 0);
  Pump();  // arms it: the thread timer is created on the main thread, late
  EXPECT_EQ(timer.fires, 0);
  // The timer was overdue at 125 ms when it was armed, but SetTimer's shortest wait of 10 ms moves
  // the fire to 135 ms.
  Advance(10);
  EXPECT_EQ(timer.fires, 1);
  EXPECT_EQ(timer.fireThread, MainThreadId());
}

TEST_F(Timers, StoppedOnTheWorkerBeforeTheMainThreadLooksItNeverFires) {
  CountingTimer timer;
  timer.SetPeriod(0.03);
  std::thread([&] {
    timer.Start(false);
    timer.Stop();
  }).join();
  // Pumps the message that the worker's Start posted. By then the timer is stopped, so the message
  // must not arm it; the 100 ms after that would cover three periods.
  Advance(0);
  Advance(100);
  EXPECT_EQ(timer.fires, 0);
}

TEST_F(Timers, AWorkerStopsAnArmedTimer) {
  CountingTimer timer;
  timer.SetPeriod(0.03);
  timer.Start(false);
  std::thread([&] { timer.Stop(); }).join();
  Advance(100);
  EXPECT_EQ(timer.fires, 0);
}

TEST_F(Timers, DestroyingOnAWorkerWaitsForTheRunningFirePastFiveSeconds) {
  std::atomic<bool> destroyed{false};
  std::thread worker;
  BorrowingTimer* timer = nullptr;
  // Lives outside the timer, because the worker deletes the timer while this function is still
  // running. The destructor on the worker must hold back until the function returns, so destroyed
  // stays false in here.
  const std::function<void()> onFire = [&] {
    worker = std::thread([&] {
      delete timer;
      destroyed = true;
    });
    // The worker waits for this fire; five seconds later it says so, and waits on.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    ::testing::internal::CaptureStdout();
    // The clock may move only once the worker is asleep on it; moved earlier, the five seconds
    // would pass before its wait began and no message would come. The second wait for a sleeper
    // shows that the message is out and the worker is waiting again.
    clock_.AdvanceMilliseconds(5000);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RemoveLock - still waiting for a holder to release\n");
    EXPECT_FALSE(destroyed);
  };
  timer = new BorrowingTimer(onFire);
  timer->SetPeriod(0.01);
  timer->Start(true);
  Advance(10);
  // The worker can end only after the fire has returned, so the join comes after Advance and not
  // inside the callback.
  worker.join();
  EXPECT_TRUE(destroyed);
}

TEST_F(Timers, DestroyedInsideItsOwnFireOnTheMainThreadItIsFreedWhenTheFireReturns) {
  int outerFires = 0;
  BorrowingTimer* outer = nullptr;
  std::unique_ptr<CallbackTimer> destroyer;
  const std::function<void()> onOuterFire = [&] {
    ++outerFires;
    // A nested message loop, as a modal box would run, in which another
    // timer destroys this one.
    clock_.AdvanceMilliseconds(10);
    Pump();
  };
  outer = new BorrowingTimer(onOuterFire);
  // Reads outer when it fires, at 20 ms, inside the loop that outer's fire at 10 ms is running.
  // Both are on the main thread, so a delete that waited for the fire to end would never return.
  destroyer = std::make_unique<CallbackTimer>([&] { delete outer; });
  outer->SetPeriod(0.01);
  destroyer->SetPeriod(0.02);
  outer->Start(false);
  destroyer->Start(true);
  Advance(10);
  EXPECT_EQ(outerFires, 1);
  // The outer timer is periodic, so this also shows that it was not armed again when its fire
  // returned.
  Advance(100);
  EXPECT_EQ(outerFires, 1) << "gone, and never fired again";
}

TEST_F(Timers, ANestedLoopInsideAFireDoesNotReenterThatFire) {
  int fires = 0;
  int depth = 0;
  int deepest = 0;
  CallbackTimer* self = nullptr;
  CallbackTimer timer([&] {
    ++fires;
    deepest = std::max(deepest, ++depth);
    // Restarted, and due again inside the nested loop.
    self->Start(false);
    clock_.AdvanceMilliseconds(30);
    Pump();
    --depth;
  });
  self = &timer;
  timer.SetPeriod(0.01);
  timer.Start(false);
  Advance(10);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(fires, 1);
  timer.Stop();
}

TEST(RemoveLockUse, NoAcquisitionAfterTheRemovalBegan) {
  RemoveLock lock;
  {
    // The holder lives in its own block and is released before ReleaseAndWait, which would
    // otherwise wait for this same thread for ever.
    RemoveLock::AutoLock holder(lock);
    EXPECT_TRUE(holder.Acquired());
  }
  lock.ReleaseAndWait();
  RemoveLock::AutoLock late(lock);
  EXPECT_FALSE(late.Acquired());
}

TEST(AutoVMBufferUse, DataIsAlignedTo64Bytes) {
  // The sizes lie below, just under, at and well above the alignment. Writing the last byte
  // touches the end of the block, and Size gives the size asked for, not one rounded up to 64.
  for (std::size_t size : {1u, 63u, 64u, 1000u}) {
    AutoVMBuffer buffer(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % 64, 0u);
    buffer.Data()[size - 1] = 1;
    EXPECT_EQ(buffer.Size(), size);
  }
}

}  // namespace
}  // namespace Grandel
