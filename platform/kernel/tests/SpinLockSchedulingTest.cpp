// A thread that holds a spin lock, or a mutex that real-time threads share with
// ordinary ones, is run at the priority of a real-time thread waiting for it,
// until it lets go: the waiter, which preempted it on
// their processor, would otherwise wait for a holder that never gets the
// processor back while it waits.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/win32/Synchronization.h"

namespace {

using platform::kernel::testing::TestKernel;

// The waiter's real-time level: a deferred call's.
constexpr int kWaiterLevel = 84;

bool KeepToProcessor(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

int FirstProcessorOfTheProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &set)) return processor;
  }
  return 0;
}

// The calling thread's priority as the scheduler runs it now, inherited
// priority included ("priority" of /proc/thread-self/stat: -1 - the real-time
// priority for a real-time thread, 20 + the nice value otherwise).
int EffectivePriority() {
  std::ifstream stat("/proc/thread-self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 18 && fields >> field; ++index) {
  }
  return std::stoi(field);
}

int RealTimeEffectivePriority(int level) { return -1 - (sched_get_priority_min(SCHED_FIFO) + level); }

// What the holder of a lock saw while a real-time waiter of its processor waited for it.
struct Inheritance {
  bool waiterRealTime = false;  // false: the system refuses real-time scheduling here
  int whileWaitedFor = 0, afterLettingGo = 0;
  bool tookBeforeRelease = true, waiterTook = false;
};

Inheritance HolderWithARealTimeWaiter(const std::function<void()>& acquire, const std::function<void()>& release) {
  const int processor = FirstProcessorOfTheProcess();
  std::binary_semaphore go(0);
  std::atomic<bool> waiterRealTime{false}, waiterReady{false}, waiterCame{false}, waiterTook{false};
  Inheritance seen;

  std::thread waiter([&] {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_FIFO) + kWaiterLevel;
    waiterRealTime = KeepToProcessor(processor) && pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
    waiterReady = true;
    go.acquire();
    waiterCame = true;
    acquire();
    waiterTook = true;
    release();
  });
  std::thread holder([&] {
    KeepToProcessor(processor);
    while (!waiterReady) std::this_thread::yield();
    if (!waiterRealTime) {
      go.release();
      return;
    }
    acquire();
    go.release();
    // The waiter, real-time on this processor, runs at once; this thread runs
    // again only once the waiter waits for the lock.
    while (!waiterCame) {
    }
    seen.whileWaitedFor = EffectivePriority();
    seen.tookBeforeRelease = waiterTook;
    release();
    seen.afterLettingGo = EffectivePriority();
  });
  holder.join();
  waiter.join();
  seen.waiterRealTime = waiterRealTime;
  seen.waiterTook = waiterTook;
  return seen;
}

void ExpectTheHolderInheritedTheWaitersLevel(const Inheritance& seen) {
  EXPECT_EQ(RealTimeEffectivePriority(kWaiterLevel), seen.whileWaitedFor)
      << "the holder ran on at its own priority while the waiter waited";
  EXPECT_FALSE(seen.tookBeforeRelease);
  EXPECT_TRUE(seen.waiterTook);
  EXPECT_GE(seen.afterLettingGo, 0) << "the holder is back at its own priority once it lets go";
}

TEST(SpinLock, HolderRunsAtTheLevelOfARealTimeWaiterOfItsProcessorUntilItLetsGo) {
  TestKernel kernel;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // The holder's and the waiter's own, as each thread's level is.
  static thread_local KIRQL old;
  const Inheritance seen =
      HolderWithARealTimeWaiter([&] { KeAcquireSpinLock(&lock, &old); }, [&] { KeReleaseSpinLock(&lock, old); });
  if (!seen.waiterRealTime) GTEST_SKIP() << "the system refuses real-time scheduling here";
  ExpectTheHolderInheritedTheWaitersLevel(seen);
}

// The mutex that real-time threads share with ordinary ones (the simulated
// interface's memory and registers, which its audio clock takes at every frame).
TEST(PriorityInheritingMutex, HolderRunsAtTheLevelOfARealTimeWaiterOfItsProcessorUntilItLetsGo) {
  platform::PriorityInheritingMutex mutex;
  const Inheritance seen = HolderWithARealTimeWaiter([&] { mutex.lock(); }, [&] { mutex.unlock(); });
  if (!seen.waiterRealTime) GTEST_SKIP() << "the system refuses real-time scheduling here";
  ExpectTheHolderInheritedTheWaitersLevel(seen);
}

// A program's critical section, which its audio thread enters every period,
// entered twice by its owner as critical sections may be.
TEST(CriticalSection, OwnerRunsAtTheLevelOfARealTimeWaiterOfItsProcessorUntilItLeaves) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  const auto enterTwice = [&] {
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
  };
  const auto leaveTwice = [&] {
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
  };
  const Inheritance seen = HolderWithARealTimeWaiter(enterTwice, leaveTwice);
  DeleteCriticalSection(&section);
  if (!seen.waiterRealTime) GTEST_SKIP() << "the system refuses real-time scheduling here";
  ExpectTheHolderInheritedTheWaitersLevel(seen);
}

// Taken and released uncontended, and handed from one thread to the next in
// turn, the lock stays whole.
TEST(SpinLock, ThreadsTakingItInTurnNeverHoldItTogether) {
  TestKernel kernel;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  long counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
        KeReleaseSpinLock(&lock, old);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(long(kThreads) * kRounds, counter);
  EXPECT_EQ(0u, lock);
}

}  // namespace
