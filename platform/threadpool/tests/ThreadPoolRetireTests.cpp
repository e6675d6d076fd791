// Idle threads retiring while work still comes now and then: a program of its
// own, as the pool reads the idle time before a thread retires once, from the
// environment this test sets before any pool exists.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/debug/DebugOutput.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/threadpool/tests/PrivatePool.h"

namespace {

using threadpool_testing::Gate;
using threadpool_testing::PrivatePool;

// A crowd grew the pool to 16 threads; then a submission comes every 5 ms.
// Woken in turn from the longest asleep on, each of the 16 would be woken
// every 80 ms and none would ever be idle for the 200 ms that retire it.
TEST(ThreadPoolRetire, ThreadsIdleLongestRetireWhileATrickleOfWorkGoesOn) {
  setenv(kThreadpoolRetireVariable, "200", 1);
  setenv(kThreadpoolAnnounceVariable, "1", 1);
  constexpr int kCrowd = 16;
  Gate gate;
  std::function<void(PTP_WORK)> blocking = [&gate](PTP_WORK) { gate.Pass(); };
  std::function<void(PTP_WORK)> quick = [](PTP_WORK) {};
  PrivatePool pool(64);
  PTP_WORK crowd = pool.CreateWork(&blocking);
  for (int i = 0; i < kCrowd; ++i) SubmitThreadpoolWork(crowd);
  gate.WaitInside(kCrowd);
  gate.Open();
  WaitForThreadpoolWorkCallbacks(crowd, FALSE);

  platform::DebugOutputCapture log;
  PTP_WORK trickle = pool.CreateWork(&quick);
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool shrunk = false;
  while (!shrunk && std::chrono::steady_clock::now() < patience) {
    SubmitThreadpoolWork(trickle);
    shrunk = log.WaitFor("thread pool: 2 threads\n", std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(shrunk) << log.Text();
  WaitForThreadpoolWorkCallbacks(trickle, FALSE);
}

}  // namespace
