#pragma once
// A clock that moves only when a test says so. Threads that wait on it with a
// deadline sleep without a real time-out and wake when Advance moves the time
// to or past their deadline, so time-outs of seconds are tested in
// microseconds and without races against the real clock.

#include <chrono>
#include <cstddef>
#include <list>
#include <vector>

#include "platform/clock/Clock.h"

namespace platform {

class TestClock final : public Clock {
 public:
  explicit TestClock(Ticks start = 0);
  // Ends every wait on the clock as if its deadline had come (and any wait
  // begun meanwhile at once), and returns when no thread sleeps on it.
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  Ticks Now() const override;
  std::cv_status WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           Ticks deadline) override;

  // Moves the time forward and wakes every waiter whose deadline has come.
  void Advance(Ticks by);
  void AdvanceMilliseconds(std::int64_t milliseconds) { Advance(milliseconds * kTicksPerMillisecond); }

  // How many threads wait on this clock for a deadline that has not come.
  std::size_t SleeperCount() const;

  // Blocks until at least `count` threads wait on this clock for a deadline
  // that has not come (for instance a work loop gone idle), or until the real
  // `patience` has run out; returns whether they do. Lets a test know that a
  // thread has finished reacting to the last change before it checks results.
  bool WaitForSleepers(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    std::condition_variable* condition;
    std::mutex* mutex;
    Ticks deadline;
    // Set by Advance when it has chosen to wake this waiter.
    bool woken = false;
    // While Advance uses `condition` and `mutex`, the waiter must not return.
    int pins = 0;
  };

  std::size_t SleeperCountLocked() const;
  // Marks and pins the sleepers whose deadline has come (all once ended).
  std::vector<Waiter*> ChooseWaitersLocked();
  // Wakes the chosen sleepers and unpins them.
  void Wake(const std::vector<Waiter*>& chosen);

  mutable std::mutex mutex_;
  // Signalled whenever a waiter comes, goes or is unpinned.
  mutable std::condition_variable waitersChanged_;
  Ticks now_;
  bool ended_ = false;
  std::list<Waiter> waiters_;
};

}  // namespace platform
