/*
 * Checks joining, changing priority and leaving on a machine that may or may not grant real-time
 * scheduling, and that foreign handles are refused.
 */
#include "platform/avrt/Avrt.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Avrt, JoiningTheTaskClassGivesRealTimeOrLeavesTheThreadAsItWas) {
  // A thread of its own keeps the scheduling change away from the test runner's thread.
  std::thread([] {
    DWORD index = 0;
    HANDLE registration = AvSetMmThreadCharacteristicsW(u"Pro Audio", &index);
    ASSERT_NE(nullptr, registration);
    EXPECT_EQ(1u, index);
    bool realTime = platform::avrt::CurrentThreadIsRealTime();
    EXPECT_TRUE(AvSetMmThreadPriority(registration, AVRT_PRIORITY_CRITICAL));
    // A priority change succeeds either way but must not switch the policy.
    EXPECT_EQ(realTime, platform::avrt::CurrentThreadIsRealTime());
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(registration));
    EXPECT_FALSE(platform::avrt::CurrentThreadIsRealTime());
  }).join();
}

TEST(Avrt, RefusesWhatIsNotARegistration) {
  int other = 0;
  EXPECT_EQ(nullptr, AvSetMmThreadCharacteristicsW(nullptr, nullptr));
  EXPECT_FALSE(AvSetMmThreadPriority(&other, AVRT_PRIORITY_HIGH));
  EXPECT_FALSE(AvRevertMmThreadCharacteristics(&other));
}
