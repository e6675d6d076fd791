#include <gtest/gtest.h>

#include <poll.h>

#include "platform/clock/ClockAlarm.h"
#include "platform/clock/TestClock.h"

namespace platform {
namespace {

bool Rung(const ClockAlarm& alarm, int waitMilliseconds) {
  pollfd readable{alarm.Descriptor(), POLLIN, 0};
  return poll(&readable, 1, waitMilliseconds) == 1;
}

// The alarm's time comes on the process clock: a later time set replaces an
// earlier one, none silences it, and a time that has come rings at once.
TEST(ClockAlarm, RingsWhenTheTimeSetLastComesOnTheProcessClock) {
  TestClock clock;
  ScopedProcessClock onTestClock(clock);
  ClockAlarm alarm;
  alarm.Set(10);
  alarm.Set(20);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(19);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_FALSE(Rung(alarm, 0));
  clock.Advance(1);
  EXPECT_TRUE(Rung(alarm, 10000));
  alarm.Clear();
  EXPECT_FALSE(Rung(alarm, 0));

  alarm.Set(30);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  alarm.Set(std::nullopt);
  clock.Advance(100);
  // Once it sleeps for a new time, it has done with the old ones.
  alarm.Set(clock.Now() + 5);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_FALSE(Rung(alarm, 0)) << "the time taken back rang";
  clock.Advance(5);
  EXPECT_TRUE(Rung(alarm, 10000));
}

// On the real clock the system's timer keeps the time; a time that has come
// rings at once, a time taken back never.
TEST(ClockAlarm, RingsOnTheRealClock) {
  ClockAlarm alarm;
  alarm.Set(MonotonicClock().Now());
  EXPECT_TRUE(Rung(alarm, 10000));
  alarm.Clear();
  alarm.Set(MonotonicClock().Now() + kTicksPerMillisecond);
  EXPECT_TRUE(Rung(alarm, 10000));
  alarm.Clear();
  alarm.Set(MonotonicClock().Now() + kTicksPerMillisecond);
  alarm.Set(std::nullopt);
  EXPECT_FALSE(Rung(alarm, 20));
}

}  // namespace
}  // namespace platform
