#include "platform/clock/TestClock.h"

#include <vector>

namespace platform {

TestClock::TestClock(Ticks start) : now_(start) {}

TestClock::~TestClock() {
  // A thread may still sleep on this clock after a test has put the real one
  // back (a work loop that went idle while the test ran): every deadline
  // comes now, and the clock goes only once the last sleeper has left it.
  std::vector<Waiter*> sleeping;
  {
    std::lock_guard guard(mutex_);
    ended_ = true;
    sleeping = ChooseWaitersLocked();
  }
  Wake(sleeping);
  std::unique_lock guard(mutex_);
  waitersChanged_.wait(guard, [this] { return waiters_.empty(); });
}

Ticks TestClock::Now() const {
  std::lock_guard guard(mutex_);
  return now_;
}

std::cv_status TestClock::WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                    Ticks deadline) {
  std::list<Waiter>::iterator me;
  {
    // The caller's mutex stays held from here until `condition.wait` releases
    // it, so an Advance that picks this waiter cannot notify before it sleeps.
    std::lock_guard guard(mutex_);
    if (ended_ || deadline <= now_) {
      return std::cv_status::timeout;
    }
    me = waiters_.insert(waiters_.end(), Waiter{&condition, lock.mutex(), deadline});
    waitersChanged_.notify_all();
  }
  condition.wait(lock);
  // Advance may still be about to lock the caller's mutex for this waiter, so
  // leave it unlocked while waiting for the pins to go.
  lock.unlock();
  bool deadlineCame;
  {
    std::unique_lock guard(mutex_);
    waitersChanged_.wait(guard, [&] { return me->pins == 0; });
    deadlineCame = ended_ || deadline <= now_;
    waiters_.erase(me);
    waitersChanged_.notify_all();
  }
  lock.lock();
  return deadlineCame ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void TestClock::Advance(Ticks by) {
  std::vector<Waiter*> due;
  {
    std::lock_guard guard(mutex_);
    now_ += by;
    due = ChooseWaitersLocked();
  }
  Wake(due);
}

std::vector<TestClock::Waiter*> TestClock::ChooseWaitersLocked() {
  std::vector<Waiter*> chosen;
  for (Waiter& waiter : waiters_) {
    if (!waiter.woken && (ended_ || waiter.deadline <= now_)) {
      waiter.woken = true;
      ++waiter.pins;
      chosen.push_back(&waiter);
    }
  }
  return chosen;
}

void TestClock::Wake(const std::vector<Waiter*>& chosen) {
  for (Waiter* waiter : chosen) {
    // Taking the waiter's mutex once means it is inside its wait now.
    { std::lock_guard sleeping(*waiter->mutex); }
    waiter->condition->notify_all();
  }
  std::lock_guard guard(mutex_);
  for (Waiter* waiter : chosen) {
    --waiter->pins;
  }
  waitersChanged_.notify_all();
}

std::size_t TestClock::SleeperCountLocked() const {
  std::size_t count = 0;
  for (const Waiter& waiter : waiters_) {
    count += waiter.woken ? 0 : 1;
  }
  return count;
}

std::size_t TestClock::SleeperCount() const {
  std::lock_guard guard(mutex_);
  return SleeperCountLocked();
}

bool TestClock::WaitForSleepers(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock guard(mutex_);
  return waitersChanged_.wait_for(guard, patience, [&] { return SleeperCountLocked() >= count; });
}

}  // namespace platform
