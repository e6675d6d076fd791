#include "platform/threadpool/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

// Work objects and their counters are guarded by the mutex of their pool; a
// cleanup group only lists its members.

struct TP_WORK {
    PTP_POOL pool;
    PTP_WORK_CALLBACK callback;
    PVOID context;
    PTP_CLEANUP_GROUP group;
    int queued = 0;
    int running = 0;
    bool closing = false;       // submissions are ignored
    bool freeWhenIdle = false;  // closed while its callback ran: the last callback frees it
};

struct TP_CLEANUP_GROUP {
    std::mutex mutex;
    std::set<PTP_WORK> members;
};

struct TP_POOL {
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable workIdle;
    std::deque<PTP_WORK> queue;  // one entry per submission
    std::vector<std::thread> threads;
    DWORD minimum = 1;
    DWORD maximum = kThreadPoolMaximumThreads;
    int idleThreads = 0;
    bool closing = false;

    void WorkerMain();
    // False when the system has no thread to give.
    bool StartThreadLocked();
};

namespace {

std::atomic<bool> threadCreationFails{false};

void RunCallback(PTP_WORK work) {
    try {
        work->callback(nullptr, work->context, work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread pool: callback ended with an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "thread pool: callback ended with an exception\n");
    }
}

void DropQueuedLocked(PTP_POOL pool, PTP_WORK work) {
    auto& queue = pool->queue;
    queue.erase(std::remove(queue.begin(), queue.end(), work), queue.end());
    work->queued = 0;
}

void WaitIdleLocked(std::unique_lock<std::mutex>& lock, PTP_WORK work) {
    work->pool->workIdle.wait(lock, [work] { return work->queued == 0 && work->running == 0; });
}

}  // namespace

bool TP_POOL::StartThreadLocked() {
    if (threadCreationFails.load())
        return false;
    try {
        threads.emplace_back([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SetThreadpoolThreadCreationFailsForTesting(bool fails) {
    threadCreationFails.store(fails);
}

void TP_POOL::WorkerMain() {
    std::unique_lock lock(mutex);
    for (;;) {
        ++idleThreads;
        workAvailable.wait(lock, [this] { return closing || !queue.empty(); });
        --idleThreads;
        if (queue.empty())
            return;  // closing with nothing left to run
        PTP_WORK work = queue.front();
        queue.pop_front();
        --work->queued;
        ++work->running;
        lock.unlock();
        RunCallback(work);
        lock.lock();
        --work->running;
        if (work->running == 0 && work->queued == 0 && work->freeWhenIdle) {
            delete work;
            continue;
        }
        workIdle.notify_all();
    }
}

void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment) {
    *environment = TP_CALLBACK_ENVIRON{nullptr, nullptr, nullptr, FALSE};
}

void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON) {}

void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool) {
    environment->Pool = pool;
}

void SetThreadpoolCallbackRunsLong(PTP_CALLBACK_ENVIRON environment) {
    // Every callback has a thread of its own here, so a long one never holds up others.
    environment->RunsLong = TRUE;
}

void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                       PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancelCallback) {
    environment->CleanupGroup = group;
    environment->CleanupGroupCancelCallback = cancelCallback;
}

PTP_POOL CreateThreadpool(PVOID) {
    return new TP_POOL;
}

void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum) {
    std::lock_guard lock(pool->mutex);
    pool->maximum = std::clamp<DWORD>(maximum, 1, kThreadPoolMaximumThreads);
    pool->minimum = std::min(pool->minimum, pool->maximum);
}

BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum) {
    std::lock_guard lock(pool->mutex);
    pool->minimum = std::min(minimum, pool->maximum);
    while (pool->threads.size() < pool->minimum) {
        if (!pool->StartThreadLocked())
            return FALSE;
    }
    return TRUE;
}

void CloseThreadpool(PTP_POOL pool) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(pool->mutex);
        pool->closing = true;
        threads.swap(pool->threads);
    }
    pool->workAvailable.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // closed from its own callback: the thread ends after it
        else
            thread.join();
    }
    delete pool;
}

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup() {
    return new TP_CLEANUP_GROUP;
}

void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancelPending, PVOID) {
    std::set<PTP_WORK> members;
    {
        std::lock_guard lock(group->mutex);
        members.swap(group->members);
    }
    for (PTP_WORK work : members) {
        {
            std::unique_lock lock(work->pool->mutex);
            work->closing = true;
            if (cancelPending)
                DropQueuedLocked(work->pool, work);
            WaitIdleLocked(lock, work);
        }
        delete work;
    }
}

void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group) {
    delete group;
}

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment) {
    if (environment == nullptr || environment->Pool == nullptr || callback == nullptr)
        return nullptr;
    auto* work = new TP_WORK{environment->Pool, callback, context, environment->CleanupGroup};
    if (work->group != nullptr) {
        std::lock_guard lock(work->group->mutex);
        work->group->members.insert(work);
    }
    return work;
}

void SubmitThreadpoolWork(PTP_WORK work) {
    PTP_POOL pool = work->pool;
    std::lock_guard lock(pool->mutex);
    if (work->closing || pool->closing)
        return;
    ++work->queued;
    pool->queue.push_back(work);
    // Queued submissions beyond the idle threads each need a new thread, so a
    // callback that blocks for long never holds up the next submission.
    if (pool->queue.size() <= static_cast<size_t>(pool->idleThreads))
        pool->workAvailable.notify_one();
    else if (pool->threads.size() < pool->maximum)
        pool->StartThreadLocked();
    // Otherwise the submission waits for the next thread that finishes a callback.
}

void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancelPending) {
    std::unique_lock lock(work->pool->mutex);
    if (cancelPending)
        DropQueuedLocked(work->pool, work);
    WaitIdleLocked(lock, work);
}

void CloseThreadpoolWork(PTP_WORK work) {
    if (work->group != nullptr) {
        std::lock_guard lock(work->group->mutex);
        work->group->members.erase(work);
    }
    std::lock_guard lock(work->pool->mutex);
    work->closing = true;
    DropQueuedLocked(work->pool, work);
    if (work->running > 0)
        work->freeWhenIdle = true;
    else
        delete work;
}
