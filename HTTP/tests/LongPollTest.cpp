/*
 * Tests how LongPollProcessor holds a request in Wait() until its producer has an answer or its
 * timeout runs out. Park() runs Wait() on a thread of its own, the loop thread asks the producers
 * after a Trigger(), and time moves when a test advances the clock. WaitUntilParked() makes sure
 * the threads are asleep before a test changes the version, triggers a check or advances time. The
 * last test runs a CppWorkItem on a loop by itself.
 */
#include "HTTP/LongPollProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "HTTP/tests/BodyText.h"
#include "platform/clock/TestClock.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

using HTTP::Response;
using HTTP::testing::BodyText;
using HTTP::testing::TextResponse;
using workloop_testing::Gate;
using workloop_testing::Settle;

LongPollProcessor::Timeout NotModifiedAfter(double seconds) {
  return LongPollProcessor::Timeout{seconds, Response(304, {}, std::make_unique<quvo::EmptyStreamable>(), {})};
}

bool IsReady(std::future<Response>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A long-poll processor on a loop thread, with time on a test clock.
class LongPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopThread.Start();
    ASSERT_NE(loopThread.Loop(), nullptr);
    processor = std::make_unique<LongPollProcessor>(loopThread.Loop());
  }
  // Releases whatever a failed test left parked before the processor goes.
  void TearDown() override {
    // Above any version a test waits for, so the Trigger() answers the producers that go by
    // version. The clock then runs 1000 seconds to end the timed waits of the others.
    version = 1 << 20;
    processor->Trigger();
    clock.Advance(1000 * platform::kTicksPerSecond);
    for (auto& answer : answers) {
      // get() leaves a future invalid, so this waits for the requests still parked. None may be
      // inside Wait() when the processor is destroyed.
      if (answer.valid()) answer.wait();
    }
    processor.reset();
    loopThread.Stop();
  }

  // Parks a request on another thread, as a server thread would.
  std::future<Response>& Park(LongPollProcessor::Producer producer, std::optional<double> seconds = 10.0) {
    // A deque keeps the returned references good when a later Park() adds another request.
    return answers.emplace_back(std::async(std::launch::async, [this, producer = std::move(producer),
                                                                seconds]() mutable {
      return processor->Wait(std::move(producer), seconds ? std::optional(NotModifiedAfter(*seconds)) : std::nullopt);
    }));
  }
  // Answers once the shared version has reached `wanted`; every call is counted in polls.
  LongPollProcessor::Producer AnswerAtVersion(int wanted) {
    return [this, wanted]() -> quvo::optional<Response> {
      {
        // Counted before the version is looked at, so checks that find no answer show in Polls()
        // too.
        std::lock_guard lock(pollMutex);
        ++polls;
      }
      polled.notify_all();
      if (version < wanted) return std::nullopt;
      return TextResponse(200, {{"ETag", std::to_string(version.load())}}, "list");
    };
  }
  int Polls() {
    std::lock_guard lock(pollMutex);
    return polls;
  }
  // Until the producers were asked `count` times in all, the loop has
  // finished that check, and it and the given number of parked threads
  // sleep on the clock.
  void WaitUntilParked(size_t requests, int count) {
    {
      std::unique_lock lock(pollMutex);
      ASSERT_TRUE(polled.wait_for(lock, workloop_testing::kPatience, [&] { return polls >= count; }));
    }
    ASSERT_TRUE(Settle(loopThread.Loop()));
    ASSERT_TRUE(clock.WaitForSleepers(requests + 1));
  }

  platform::ScopedTestRoot root;
  platform::TestClock clock;
  // Members are built in this order and destroyed in reverse, so the test clock is in place before
  // the loop thread exists and outlasts it.
  platform::ScopedProcessClock useTestClock{clock};
  WorkLoopThread2 loopThread;
  std::unique_ptr<LongPollProcessor> processor;
  std::atomic<int> version{1};
  std::mutex pollMutex;
  std::condition_variable polled;
  int polls = 0;
  std::deque<std::future<Response>> answers;
};

TEST_F(LongPollTest, AProducerWithAnAnswerAnswersAtTheFirstCheck) {
  auto& answer = Park([] { return quvo::optional<Response>(TextResponse(200, {}, "now")); });
  Response response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(BodyText(response), "now");
}

TEST_F(LongPollTest, NoChangeForTenSecondsAnswersNotModified) {
  auto& answer = Park(AnswerAtVersion(2));
  WaitUntilParked(1, 1);
  clock.AdvanceMilliseconds(9999);
  // The count is already 1, so this waits for the threads to be asleep on the clock again. Without
  // it the check below could run before a request released too early had answered.
  WaitUntilParked(1, 1);
  EXPECT_FALSE(IsReady(answer));
  clock.AdvanceMilliseconds(1);
  Response response = answer.get();
  EXPECT_EQ(response.status, 304);
  EXPECT_EQ(BodyText(response), "");
}

TEST_F(LongPollTest, ATimeoutOfZeroOrLessAnswersAtOnce) {
  for (double seconds : {0.0, -3.0}) {
    auto& answer = Park(AnswerAtVersion(2), seconds);
    EXPECT_EQ(answer.get().status, 304);
  }
}

TEST_F(LongPollTest, AChangeReleasesOnlyTheRequestItAnswers) {
  auto& first = Park(AnswerAtVersion(2));
  auto& second = Park(AnswerAtVersion(3));
  WaitUntilParked(2, 2);
  version = 2;
  processor->Trigger();
  Response released = first.get();
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(released.headers.at("ETag"), "2");
  ASSERT_TRUE(Settle(loopThread.Loop()));
  EXPECT_FALSE(IsReady(second));
  version = 3;
  processor->Trigger();
  EXPECT_EQ(second.get().headers.at("ETag"), "3");
}

TEST_F(LongPollTest, TriggersBeforeTheLoopRunsMakeOneCheck) {
  auto& answer = Park(AnswerAtVersion(2));
  WaitUntilParked(1, 1);
  ASSERT_EQ(Polls(), 1);
  Gate gate;
  // Keeps the loop busy, so the three triggers pile up behind it and make one check: the count
  // goes from 1 to 2, not 4. The gate must open before Settle(), which waits for the loop.
  workloop_testing::FunctionItem blocker(loopThread.Loop(), [&] { gate.Pass(); });
  blocker.Trigger();
  ASSERT_TRUE(gate.WaitUntilEntered());
  for (int i = 0; i < 3; ++i) processor->Trigger();
  gate.Open();
  ASSERT_TRUE(Settle(loopThread.Loop()));
  EXPECT_EQ(Polls(), 2);
  clock.AdvanceMilliseconds(10000);
  EXPECT_EQ(answer.get().status, 304);
}

TEST_F(LongPollTest, ARequestThatTimedOutLeavesAtTheNextCheckUnasked) {
  auto& answer = Park(AnswerAtVersion(2));
  WaitUntilParked(1, 1);
  clock.AdvanceMilliseconds(10000);
  EXPECT_EQ(answer.get().status, 304);
  // The producer would answer now if asked, but the count stays at 1: the timed-out request is
  // dropped without asking it. The second Trigger() shows that it doesn't come back.
  version = 2;
  processor->Trigger();
  ASSERT_TRUE(Settle(loopThread.Loop()));
  processor->Trigger();
  ASSERT_TRUE(Settle(loopThread.Loop()));
  EXPECT_EQ(Polls(), 1);
}

TEST_F(LongPollTest, WithoutATimeoutOnlyTheProducerEndsTheWait) {
  auto& answer = Park(AnswerAtVersion(2), std::nullopt);
  // 0 requests, since one without a timeout doesn't sleep on the clock; the loop is the one
  // sleeper still counted.
  WaitUntilParked(0, 1);
  clock.AdvanceMilliseconds(1000 * 3600);
  ASSERT_TRUE(Settle(loopThread.Loop()));
  EXPECT_FALSE(IsReady(answer));
  version = 2;
  processor->Trigger();
  EXPECT_EQ(answer.get().status, 200);
}

TEST_F(LongPollTest, AThrowingProducerEndsItsPassAndItsWaitersTimeOut) {
  auto& answer = Park([this]() -> quvo::optional<Response> {
    AnswerAtVersion(2)();  // counted
    throw std::runtime_error("broken");
  });
  WaitUntilParked(1, 1);
  clock.AdvanceMilliseconds(10000);
  EXPECT_EQ(answer.get().status, 304);
}

TEST(CppWorkItem, RunsItsFunctionOnItsLoop) {
  platform::ScopedTestRoot root;
  WorkLoopThread2 loopThread;
  loopThread.Start();
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  {
    // The inner scope destroys the item while its loop still runs. Settle() between the triggers
    // keeps them from merging into one run, and the last one makes sure ranOn has been written
    // before it is read.
    CppWorkItem item(loopThread.Loop(), [&] {
      ranOn = std::this_thread::get_id();
      ++runs;
      return false;  // the result is ignored
    });
    item.Trigger();
    ASSERT_TRUE(Settle(loopThread.Loop()));
    item.Trigger();
    ASSERT_TRUE(Settle(loopThread.Loop()));
  }
  EXPECT_EQ(runs, 2);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  loopThread.Stop();
}

}  // namespace
