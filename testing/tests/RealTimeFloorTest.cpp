#include "testing/RealTimeFloor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "testing/RoadProcessors.h"

namespace tessaro_testing {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Ns(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// What a thread above the floor's level saw while it held the floor's one processor.
struct Hold {
  bool realTime = false;
  Clock::time_point from, to;
};

Hold HoldTheProcessor(std::chrono::microseconds length) {
  Hold hold;
  std::thread holder([&] {
    const sched_param highest{.sched_priority = sched_get_priority_max(SCHED_FIFO)};
    hold.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &highest) == 0;
    hold.from = Clock::now();
    while (Clock::now() - hold.from < length) {
    }
    hold.to = Clock::now();
  });
  holder.join();
  return hold;
}

TEST(RealTimeFloor, KeepsAStallOfItsProcessorWithTheTimeItWasDue) {
  const RoadProcessors processors(1);
  constexpr FloorTiming kTiming{333, 1000, 1};
  RealTimeFloor floor(kTiming, processors, 1);
  const Hold hold = HoldTheProcessor(std::chrono::milliseconds(5));
  const FloorResult result = floor.Finish();
  if (!hold.realTime) GTEST_SKIP() << "this process may not use real-time priority";

  ASSERT_TRUE(result.measured);
  EXPECT_EQ(result.late, result.lateWakes.size() + result.lateWakesNotKept);
  bool found = false;
  for (const LateWake& wake : result.lateWakes) {
    EXPECT_GE(wake.latenessNs, std::int64_t(kTiming.lateAfterUs) * 1000);
    // Due within an interval of the hold's start, it came once the hold had ended.
    const std::int64_t interval = std::int64_t(kTiming.wakeIntervalUs) * 1000;
    if (wake.dueNs >= Ns(hold.from) - interval && wake.dueNs <= Ns(hold.from) + interval &&
        wake.dueNs + wake.latenessNs >= Ns(hold.to)) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << result.lateWakes.size()
                     << " late wake-ups kept, none due at the hold's start and coming after its end";
  EXPECT_GE(result.maxLatencyUs, 5000 - kTiming.wakeIntervalUs);
}

}  // namespace
}  // namespace tessaro_testing
