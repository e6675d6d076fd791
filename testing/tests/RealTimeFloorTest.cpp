#include "testing/RealTimeFloor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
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

struct FloorHoldCase {
  const char* name;
  std::chrono::microseconds hold;
  FloorTiming timing;
  bool late;  // later than the road allows, or only a share of it
};

class FloorStall : public ::testing::TestWithParam<FloorHoldCase> {};

TEST_P(FloorStall, IsKeptWithTheTimeItWasDue) {
  const FloorHoldCase& c = GetParam();
  const RoadProcessors processors(1);
  RealTimeFloor floor(c.timing, processors, 1);
  const Hold hold = HoldTheProcessor(c.hold);
  const FloorResult result = floor.Finish();
  if (!hold.realTime) GTEST_SKIP() << "this process may not use real-time priority";

  ASSERT_TRUE(result.measured);
  EXPECT_LE(result.late, result.stalls.size() + result.stallsNotKept);
  bool found = false;
  const std::int64_t interval = std::int64_t(c.timing.wakeIntervalUs) * 1000;
  for (const LateWake& wake : result.stalls) {
    EXPECT_GE(wake.latenessNs, std::int64_t(StallAfterUs(c.timing)) * 1000);
    // Due within an interval of the hold's start, it came once the hold had
    // ended, and was counted late as the road allows.
    if (wake.dueNs >= Ns(hold.from) - interval && wake.dueNs <= Ns(hold.from) + interval &&
        wake.dueNs + wake.latenessNs >= Ns(hold.to) &&
        (wake.latenessNs >= std::int64_t(c.timing.lateAfterUs) * 1000) == c.late) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << result.stalls.size() << " stalls kept, none due at the hold's start and coming after its end";
  EXPECT_GE(result.maxLatencyUs, double(c.hold.count()) - c.timing.wakeIntervalUs);
}

void PrintTo(const FloorHoldCase& c, std::ostream* out) { *out << c.name; }

// One floor thread, or three in turn on one processor: a stall of more than a
// third of what the road allows holds up one of three threads a period
// passes, and is kept though it is not late. The road's allowance is long
// beside the hold, so that a busy machine does not make the held wake-up late.
INSTANTIATE_TEST_SUITE_P(
    Holds, FloorStall,
    ::testing::Values(FloorHoldCase{"LongerThanTheRoadAllows", std::chrono::milliseconds(5), {333, 1000, 1}, true},
                      FloorHoldCase{
                          "AShareOfWhatTheRoadAllows", std::chrono::milliseconds(12), {333, 30000, 3}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaro_testing
