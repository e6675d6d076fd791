#include "platform/threadpool/ThreadPool.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/threadpool/tests/PrivatePool.h"

namespace {

using threadpool_testing::Gate;
using threadpool_testing::PrivatePool;

TEST(ThreadPool, EachSubmissionRunsTheCallbackOnce) {
    std::atomic<int> runs{0};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK) { ++runs; };
    PrivatePool pool(4);
    PTP_WORK work = pool.CreateWork(&body);
    for (int i = 0; i < 100; ++i)
        SubmitThreadpoolWork(work);
    WaitForThreadpoolWorkCallbacks(work, FALSE);
    EXPECT_EQ(runs, 100);
}

TEST(ThreadPool, ABlockedCallbackDoesNotHoldUpTheNextSubmission) {
    Gate gate;
    std::function<void(PTP_WORK)> body = [&](PTP_WORK) { gate.Pass(); };
    PrivatePool pool(kThreadPoolMaximumThreads);
    PTP_WORK work = pool.CreateWork(&body);
    for (int i = 0; i < 8; ++i)
        SubmitThreadpoolWork(work);
    gate.WaitInside(8);  // all eight run at once although none has returned
    gate.Open();
    WaitForThreadpoolWorkCallbacks(work, FALSE);
    EXPECT_EQ(gate.Peak(), 8);
}

TEST(ThreadPool, NeverRunsMoreThreadsThanItsMaximum) {
    Gate gate;
    std::atomic<int> done{0};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK) {
        gate.Pass();
        ++done;
    };
    PrivatePool pool(2);
    PTP_WORK work = pool.CreateWork(&body);
    for (int i = 0; i < 5; ++i)
        SubmitThreadpoolWork(work);
    gate.WaitInside(2);
    gate.Open();
    WaitForThreadpoolWorkCallbacks(work, FALSE);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(gate.Peak(), 2);
}

TEST(ThreadPool, AWorkItemResubmittedFromItsCallbackRunsAgain) {
    std::atomic<int> runs{0};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK self) {
        if (++runs < 10)
            SubmitThreadpoolWork(self);
    };
    PrivatePool pool(kThreadPoolMaximumThreads);
    PTP_WORK work = pool.CreateWork(&body);
    SubmitThreadpoolWork(work);
    // The chain ends by itself; waiting sees each resubmission before the callback returns.
    WaitForThreadpoolWorkCallbacks(work, FALSE);
    EXPECT_EQ(runs, 10);
}

// A test hears of each callback once it has returned and its thread is done with it.
TEST(ThreadPool, ATestHearsOfEveryCallbackOnceItHasReturned) {
    struct Ends {
        std::mutex mutex;
        std::condition_variable changed;
        int returned = 0;
        int ended = 0;
        bool heardEarly = false;
    };
    // Static: a pool thread may still be on its way to the hook when the test ends.
    static Ends ends;
    static const ThreadpoolCallbackEndedHook hook{[](void* context) {
                                                      auto* counted = static_cast<Ends*>(context);
                                                      std::lock_guard lock(counted->mutex);
                                                      counted->heardEarly |= counted->ended >= counted->returned;
                                                      ++counted->ended;
                                                      counted->changed.notify_all();
                                                  },
                                                  &ends};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK) {
        std::lock_guard lock(ends.mutex);
        ++ends.returned;
    };
    PrivatePool pool(2);
    PTP_WORK work = pool.CreateWork(&body);
    SetThreadpoolCallbackEndedForTesting(&hook);
    for (int i = 0; i < 5; ++i)
        SubmitThreadpoolWork(work);
    std::unique_lock lock(ends.mutex);
    EXPECT_TRUE(ends.changed.wait_for(lock, std::chrono::seconds(60), [] { return ends.ended == 5; }));
    EXPECT_FALSE(ends.heardEarly);
    lock.unlock();
    SetThreadpoolCallbackEndedForTesting(nullptr);
}

// Sets the grace of kept submissions for one test.
class KeepGrace {
public:
    explicit KeepGrace(DWORD milliseconds) : replaced_(SetThreadpoolKeepGraceForTesting(milliseconds)) {}
    ~KeepGrace() { SetThreadpoolKeepGraceForTesting(replaced_); }

private:
    DWORD replaced_;
};

// A callback keeps its next submission and then submits other work: an idle
// thread runs the other work and leaves the kept one to the submitter.
TEST(ThreadPool, AKeptSubmissionWaitsForItsSubmitterWhileOtherWorkRunsOnAnIdleThread) {
    KeepGrace endless(3'600'000);
    std::promise<std::thread::id> keptRanOn;
    std::promise<std::thread::id> otherRanOn;
    std::thread::id submitter;
    auto keptRan = keptRanOn.get_future().share();
    auto otherRan = otherRanOn.get_future().share();
    std::function<void(PTP_WORK)> kept = [&](PTP_WORK) { keptRanOn.set_value(std::this_thread::get_id()); };
    // Busy until the kept work has run, so that only the submitter can take it.
    std::function<void(PTP_WORK)> other = [&](PTP_WORK) {
        otherRanOn.set_value(std::this_thread::get_id());
        keptRan.wait();
    };
    PrivatePool pool(4, 2);
    PTP_WORK keptWork = pool.CreateWork(&kept);
    PTP_WORK otherWork = pool.CreateWork(&other);
    std::function<void(PTP_WORK)> first = [&](PTP_WORK) {
        submitter = std::this_thread::get_id();
        KeepNextThreadpoolSubmission();
        SubmitThreadpoolWork(keptWork);
        SubmitThreadpoolWork(otherWork);
        otherRan.wait();
    };
    SubmitThreadpoolWork(pool.CreateWork(&first));
    EXPECT_EQ(keptRan.get(), submitter);
    EXPECT_NE(otherRan.get(), submitter);
    WaitForThreadpoolWorkCallbacks(otherWork, FALSE);
}

// The submitter blocks until its kept submission has run: after the grace an
// idle thread runs it.
TEST(ThreadPool, AKeptSubmissionOfACallbackThatBlocksRunsOnAnotherThread) {
    KeepGrace brief(1);
    std::promise<std::thread::id> keptRanOn;
    std::thread::id submitter;
    std::function<void(PTP_WORK)> kept = [&](PTP_WORK) { keptRanOn.set_value(std::this_thread::get_id()); };
    PrivatePool pool(4, 2);
    PTP_WORK keptWork = pool.CreateWork(&kept);
    auto keptRan = keptRanOn.get_future().share();
    std::function<void(PTP_WORK)> first = [&](PTP_WORK) {
        submitter = std::this_thread::get_id();
        KeepNextThreadpoolSubmission();
        SubmitThreadpoolWork(keptWork);
        keptRan.wait();
    };
    PTP_WORK firstWork = pool.CreateWork(&first);
    SubmitThreadpoolWork(firstWork);
    EXPECT_NE(keptRan.get(), submitter);
    WaitForThreadpoolWorkCallbacks(firstWork, FALSE);
}

// A callback keeps two submissions and blocks until both have run, as calls
// that wait on each other do: the idle thread that minds them runs the first
// after the grace and is then at work itself, so the second needs a thread of
// its own. A callback that waits on more work never holds it up for good.
TEST(ThreadPool, EveryKeptSubmissionOfACallbackThatBlocksGetsAThread) {
    KeepGrace brief(1);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Each run stays until both kept ones are inside; the wait ends only on failure.
    auto bothInside = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
    };
    std::function<void(PTP_WORK)> kept = [&](PTP_WORK) {
        {
            std::lock_guard lock(mutex);
            ++inside;
        }
        changed.notify_all();
        bothInside();
    };
    PrivatePool pool(8, 2);
    PTP_WORK keptWork = pool.CreateWork(&kept);
    std::function<void(PTP_WORK)> first = [&](PTP_WORK) {
        KeepNextThreadpoolSubmission();
        SubmitThreadpoolWork(keptWork);
        KeepNextThreadpoolSubmission();
        SubmitThreadpoolWork(keptWork);
        bothInside();
    };
    PTP_WORK firstWork = pool.CreateWork(&first);
    SubmitThreadpoolWork(firstWork);
    EXPECT_TRUE(bothInside()) << "a kept submission found no thread while every thread blocked";
    WaitForThreadpoolWorkCallbacks(firstWork, FALSE);
    WaitForThreadpoolWorkCallbacks(keptWork, FALSE);
}

// With as many callbacks at work as the process has processors, a further
// submission wakes no idle thread: the first of those callbacks to end runs it.
TEST(ThreadPool, ASubmissionWhileEveryProcessorIsAtWorkRunsOnAThreadThatEndsItsCallback) {
    KeepGrace endless(3'600'000);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const int processors = CPU_COUNT(&set);
    Gate gate;
    std::mutex mutex;
    std::set<std::thread::id> atWork;
    std::function<void(PTP_WORK)> busy = [&](PTP_WORK) {
        {
            std::lock_guard lock(mutex);
            atWork.insert(std::this_thread::get_id());
        }
        gate.Pass();
    };
    std::promise<std::thread::id> nextRanOn;
    std::function<void(PTP_WORK)> next = [&](PTP_WORK) { nextRanOn.set_value(std::this_thread::get_id()); };
    PrivatePool pool(kThreadPoolMaximumThreads, processors + 2);
    PTP_WORK busyWork = pool.CreateWork(&busy);
    PTP_WORK nextWork = pool.CreateWork(&next);
    for (int i = 0; i < processors; ++i)
        SubmitThreadpoolWork(busyWork);
    gate.WaitInside(processors);
    SubmitThreadpoolWork(nextWork);
    gate.Open();
    const auto ranOn = nextRanOn.get_future().get();
    WaitForThreadpoolWorkCallbacks(busyWork, FALSE);
    std::lock_guard lock(mutex);
    EXPECT_EQ(atWork.count(ranOn), 1u);
}

TEST(ThreadPool, ClosingTheCleanupGroupDropsQueuedCallbacks) {
    Gate gate;
    std::atomic<int> memberRuns{0};
    std::function<void(PTP_WORK)> blocker = [&](PTP_WORK) { gate.Pass(); };
    std::function<void(PTP_WORK)> member = [&](PTP_WORK) { ++memberRuns; };
    PrivatePool pool(1);
    // The blocker holds the pool's only thread and belongs to no group, so the
    // member's submissions stay queued until the group is closed.
    PTP_WORK blockerWork = pool.CreateWork(&blocker, /*inGroup=*/false);
    PTP_WORK memberWork = pool.CreateWork(&member);
    SubmitThreadpoolWork(blockerWork);
    gate.WaitInside(1);
    for (int i = 0; i < 3; ++i)
        SubmitThreadpoolWork(memberWork);
    CloseThreadpoolCleanupGroupMembers(pool.Group(), TRUE, nullptr);
    gate.Open();
    WaitForThreadpoolWorkCallbacks(blockerWork, FALSE);
    CloseThreadpoolWork(blockerWork);
    EXPECT_EQ(memberRuns, 0);
}

TEST(ThreadPool, ClosingTheCleanupGroupWaitsForARunningCallback) {
    Gate gate;
    std::atomic<int> finished{0};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK) {
        gate.Pass();
        ++finished;
    };
    PrivatePool pool(4);
    PTP_WORK work = pool.CreateWork(&body);
    SubmitThreadpoolWork(work);
    gate.WaitInside(1);
    std::thread opener([&] { gate.Open(); });
    CloseThreadpoolCleanupGroupMembers(pool.Group(), TRUE, nullptr);
    EXPECT_EQ(finished, 1);
    opener.join();
}

TEST(ThreadPool, AWorkClosedFromItsOwnCallbackIsFreedAfterIt) {
    std::atomic<bool> ran{false};
    std::function<void(PTP_WORK)> body = [&](PTP_WORK self) {
        CloseThreadpoolWork(self);
        ran = true;
    };
    {
        TP_CALLBACK_ENVIRON environment;
        InitializeThreadpoolEnvironment(&environment);
        PTP_POOL pool = CreateThreadpool(nullptr);
        SetThreadpoolCallbackPool(&environment, pool);
        PTP_WORK work = CreateThreadpoolWork(PrivatePool::RunBody, &body, &environment);
        SubmitThreadpoolWork(work);
        CloseThreadpool(pool);  // runs what is queued, then joins
    }
    EXPECT_TRUE(ran);
}

// What an I/O object's callback was given.
struct SeenCompletion {
    PVOID overlapped;
    ULONG result;
    ULONG_PTR bytes;
    bool operator<(const SeenCompletion& other) const { return overlapped < other.overlapped; }
};

struct SeenCompletions {
    std::mutex mutex;
    std::set<SeenCompletion> seen;
    std::set<std::thread::id> threads;
    static void Record(PTP_CALLBACK_INSTANCE, PVOID context, PVOID overlapped, ULONG result, ULONG_PTR bytes, PTP_IO) {
        auto* self = static_cast<SeenCompletions*>(context);
        std::lock_guard lock(self->mutex);
        self->seen.insert({overlapped, result, bytes});
        self->threads.insert(std::this_thread::get_id());
    }
};

TEST(ThreadPoolIo, EachPostedCompletionRunsTheCallbackOnceOnThePoolWithItsResult) {
    PrivatePool pool(4);
    SeenCompletions completions;
    const HANDLE handle = reinterpret_cast<HANDLE>(0x4711);
    PTP_IO io = CreateThreadpoolIo(handle, SeenCompletions::Record, &completions, pool.Environment());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(CreateThreadpoolIo(handle, SeenCompletions::Record, &completions, pool.Environment()), nullptr)
        << "one object per handle";
    char records[3];
    auto record = [&](int i) { return reinterpret_cast<OVERLAPPED*>(&records[i]); };
    for (int i = 0; i < 3; ++i) {
        StartThreadpoolIo(io);
        PostThreadpoolIoCompletion(handle, record(i), i == 2 ? 1229u : 0u, 10u * i);
    }
    PostThreadpoolIoCompletion(reinterpret_cast<HANDLE>(0x4712), record(0), 0, 99);  // bound to nothing
    WaitForThreadpoolIoCallbacks(io, FALSE);
    {
        std::lock_guard lock(completions.mutex);
        ASSERT_EQ(completions.seen.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const auto found = completions.seen.find({record(i), 0, 0});
            ASSERT_NE(found, completions.seen.end());
            EXPECT_EQ(found->result, i == 2 ? 1229u : 0u);
            EXPECT_EQ(found->bytes, 10u * i);
        }
        EXPECT_EQ(completions.threads.count(std::this_thread::get_id()), 0u);
    }
    CloseThreadpoolIo(io);
    PostThreadpoolIoCompletion(handle, record(0), 0, 1);  // closed: nothing runs
    std::lock_guard lock(completions.mutex);
    EXPECT_EQ(completions.seen.size(), 3u);
}

TEST(ThreadPool, AnEnvironmentWithoutPoolCreatesNoWork) {
    TP_CALLBACK_ENVIRON environment;
    InitializeThreadpoolEnvironment(&environment);
    EXPECT_EQ(CreateThreadpoolWork([](PTP_CALLBACK_INSTANCE, PVOID, PTP_WORK) {}, nullptr, &environment), nullptr);
}

}  // namespace
