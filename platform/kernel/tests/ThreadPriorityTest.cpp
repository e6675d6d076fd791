// Where a driver's thread priorities land among the machine's scheduling
// classes: in a process that runs real-time as a whole, the real-time
// priorities become levels above the process's own, in their order.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/SystemThread.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace {

using platform::kernel::testing::TestKernel;

struct Scheduling {
  int policy = -1;
  int level = -1;  // above the lowest real-time level
};

struct PriorityRun {
  KPRIORITY priority;
  Scheduling seen;
};

void SetPriorityAndLook(PVOID context) {
  auto* run = static_cast<PriorityRun*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), run->priority);
  sched_param parameter{};
  pthread_getschedparam(pthread_self(), &run->seen.policy, &parameter);
  run->seen.level = parameter.sched_priority - sched_get_priority_min(SCHED_FIFO);
}

Scheduling SystemThreadAt(KPRIORITY priority) {
  PriorityRun run{priority, {}};
  HANDLE handle;
  EXPECT_EQ(STATUS_SUCCESS,
            PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, SetPriorityAndLook, &run));
  PVOID thread = nullptr;
  EXPECT_EQ(STATUS_SUCCESS,
            ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr));
  ZwClose(handle);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  return run.seen;
}

// The test's own thread (the process's first) runs real-time at `level` for the scope.
class ProcessRealTime {
 public:
  explicit ProcessRealTime(int level) {
    pthread_getschedparam(pthread_self(), &policy_, &parameter_);
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO) + level;
    permitted_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
  }
  ~ProcessRealTime() { pthread_setschedparam(pthread_self(), policy_, &parameter_); }
  bool Permitted() const { return permitted_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param parameter_{};
  bool permitted_ = false;
};

TEST(ThreadPriority, RealTimePrioritiesRiseAboveARealTimeProcessInTheirOrder) {
  TestKernel kernel;
  constexpr int kProcessLevel = 2;
  {
    ProcessRealTime realTime(kProcessLevel);
    if (!realTime.Permitted()) GTEST_SKIP() << "real-time scheduling is not permitted here";
    struct Case {
      KPRIORITY priority;
      int level;
    };
    const Case cases[] = {{8, kProcessLevel}, {15, kProcessLevel}, {16, kProcessLevel + 1}, {27, kProcessLevel + 12}};
    for (const Case& c : cases) {
      const Scheduling seen = SystemThreadAt(c.priority);
      EXPECT_EQ(seen.policy, SCHED_FIFO) << "priority " << c.priority;
      EXPECT_EQ(seen.level, c.level) << "priority " << c.priority;
    }
  }
  // A process of ordinary class keeps its kernel threads ordinary below the highest priority.
  EXPECT_EQ(SystemThreadAt(27).policy, SCHED_OTHER);
}

}  // namespace
