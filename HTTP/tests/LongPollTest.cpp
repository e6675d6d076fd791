#include "HTTP/LongPollProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "DriverCommon/WorkLoopThread.h"
#include "DriverCommon/tests/WorkLoopTesting.h"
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
    void TearDown() override {
        processor.reset();
        loopThread.Stop();
    }

    // Parks a request on another thread, as a server thread would.
    std::future<Response> Park(LongPollProcessor::Producer producer, std::optional<double> seconds = 10.0) {
        return std::async(std::launch::async, [this, producer = std::move(producer), seconds]() mutable {
            return processor->Wait(std::move(producer),
                                   seconds ? std::optional(NotModifiedAfter(*seconds)) : std::nullopt);
        });
    }
    // Until the loop and the given number of parked threads sleep on the clock.
    void WaitUntilParked(size_t requests) { ASSERT_TRUE(clock.WaitForSleepers(requests + 1)); }

    platform::ScopedTestRoot root;
    platform::TestClock clock;
    platform::ScopedProcessClock useTestClock{clock};
    WorkLoopThread2 loopThread;
    std::unique_ptr<LongPollProcessor> processor;
};

// Answers once the shared version has reached `wanted`; counts its calls.
LongPollProcessor::Producer AnswerAtVersion(std::atomic<int>& version, int wanted, std::atomic<int>* calls = nullptr) {
    return [&version, wanted, calls]() -> quvo::optional<Response> {
        if (calls)
            ++*calls;
        if (version < wanted)
            return std::nullopt;
        return TextResponse(200, {{"ETag", std::to_string(version.load())}}, "list");
    };
}

TEST_F(LongPollTest, AProducerWithAnAnswerAnswersAtTheFirstCheck) {
    auto answer = Park([] { return quvo::optional<Response>(TextResponse(200, {}, "now")); });
    Response response = answer.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(BodyText(response), "now");
}

TEST_F(LongPollTest, NoChangeForTenSecondsAnswersNotModified) {
    std::atomic<int> version{1};
    auto answer = Park(AnswerAtVersion(version, 2));
    WaitUntilParked(1);
    clock.AdvanceMilliseconds(9999);
    WaitUntilParked(1);
    EXPECT_FALSE(IsReady(answer));
    clock.AdvanceMilliseconds(1);
    Response response = answer.get();
    EXPECT_EQ(response.status, 304);
    EXPECT_EQ(BodyText(response), "");
}

TEST_F(LongPollTest, ATimeoutOfZeroOrLessAnswersAtOnce) {
    std::atomic<int> version{1};
    for (double seconds : {0.0, -3.0}) {
        auto answer = Park(AnswerAtVersion(version, 2), seconds);
        EXPECT_EQ(answer.get().status, 304);
    }
}

TEST_F(LongPollTest, AChangeReleasesOnlyTheRequestItAnswers) {
    std::atomic<int> version{1};
    auto first = Park(AnswerAtVersion(version, 2));
    auto second = Park(AnswerAtVersion(version, 3));
    WaitUntilParked(2);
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
    std::atomic<int> version{1};
    std::atomic<int> calls{0};
    auto answer = Park(AnswerAtVersion(version, 2, &calls));
    WaitUntilParked(1);
    ASSERT_EQ(calls, 1);
    Gate gate;
    workloop_testing::FunctionItem blocker(loopThread.Loop(), [&] { gate.Pass(); });
    blocker.Trigger();
    ASSERT_TRUE(gate.WaitUntilEntered());
    for (int i = 0; i < 3; ++i)
        processor->Trigger();
    gate.Open();
    ASSERT_TRUE(Settle(loopThread.Loop()));
    EXPECT_EQ(calls, 2);
    clock.AdvanceMilliseconds(10000);
    EXPECT_EQ(answer.get().status, 304);
}

TEST_F(LongPollTest, ARequestThatTimedOutLeavesAtTheNextCheckUnasked) {
    std::atomic<int> version{1};
    std::atomic<int> calls{0};
    auto answer = Park(AnswerAtVersion(version, 2, &calls));
    WaitUntilParked(1);
    clock.AdvanceMilliseconds(10000);
    EXPECT_EQ(answer.get().status, 304);
    version = 2;
    processor->Trigger();
    ASSERT_TRUE(Settle(loopThread.Loop()));
    processor->Trigger();
    ASSERT_TRUE(Settle(loopThread.Loop()));
    EXPECT_EQ(calls, 1);
}

TEST_F(LongPollTest, WithoutATimeoutOnlyTheProducerEndsTheWait) {
    std::atomic<int> version{1};
    auto answer = Park(AnswerAtVersion(version, 2), std::nullopt);
    ASSERT_TRUE(Settle(loopThread.Loop()));
    clock.AdvanceMilliseconds(1000 * 3600);
    ASSERT_TRUE(Settle(loopThread.Loop()));
    EXPECT_FALSE(IsReady(answer));
    version = 2;
    processor->Trigger();
    EXPECT_EQ(answer.get().status, 200);
}

TEST_F(LongPollTest, AThrowingProducerEndsItsPassAndItsWaitersTimeOut) {
    auto answer = Park([]() -> quvo::optional<Response> { throw std::runtime_error("broken"); });
    WaitUntilParked(1);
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
