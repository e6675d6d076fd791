#include "platform/threadpool/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/debug/DebugOutput.h"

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
  std::list<std::thread> threads;
  std::vector<std::thread> retired;  // ended on their own, still to be joined
  DWORD minimum = 1;
  DWORD maximum = kThreadPoolMaximumThreads;
  int idleThreads = 0;
  bool closing = false;

  void WorkerMain(std::list<std::thread>::iterator self);
  // False when the system has no thread to give.
  bool StartThreadLocked();
  // Takes the calling thread out of the pool when it has been idle long enough
  // and the pool has more than its minimum.
  bool RetireLocked(std::list<std::thread>::iterator self);
  void AnnounceSizeLocked() const;
};

namespace {

// As the system's pool does, threads idle this long end, down to the minimum.
constexpr auto kIdleRetireTime = std::chrono::seconds(5);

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

bool AnnouncesSize() {
  static const bool announces = std::getenv(kThreadpoolAnnounceVariable) != nullptr;
  return announces;
}

}  // namespace

void TP_POOL::AnnounceSizeLocked() const {
  if (!AnnouncesSize()) return;
  char line[48];
  std::snprintf(line, sizeof line, "thread pool: %zu threads\n", threads.size());
  OutputDebugStringA(line);
}

bool TP_POOL::StartThreadLocked() {
  // Threads that retired are joined here rather than by themselves.
  for (auto& thread : retired) thread.join();
  retired.clear();
  if (threadCreationFails.load()) return false;
  auto self = threads.emplace(threads.end());
  try {
    *self = std::thread([this, self] { WorkerMain(self); });
  } catch (const std::system_error&) {
    threads.erase(self);
    return false;
  }
  AnnounceSizeLocked();
  return true;
}

void SetThreadpoolThreadCreationFailsForTesting(bool fails) { threadCreationFails.store(fails); }

bool TP_POOL::RetireLocked(std::list<std::thread>::iterator self) {
  if (closing || !queue.empty() || threads.size() <= minimum) return false;
  retired.push_back(std::move(*self));
  threads.erase(self);
  AnnounceSizeLocked();
  return true;
}

void TP_POOL::WorkerMain(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex);
  for (;;) {
    // Idle threads sleep rather than spin: on a busy host a spinning thread
    // takes the processor from the very thread whose request it waits for.
    ++idleThreads;
    while (!closing && queue.empty()) {
      if (workAvailable.wait_for(lock, kIdleRetireTime) == std::cv_status::timeout && RetireLocked(self)) {
        --idleThreads;
        return;
      }
    }
    --idleThreads;
    if (queue.empty()) return;  // closing with nothing left to run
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

void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool) { environment->Pool = pool; }

void SetThreadpoolCallbackRunsLong(PTP_CALLBACK_ENVIRON environment) {
  // Every callback has a thread of its own here, so a long one never holds up others.
  environment->RunsLong = TRUE;
}

void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                       PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancelCallback) {
  environment->CleanupGroup = group;
  environment->CleanupGroupCancelCallback = cancelCallback;
}

PTP_POOL CreateThreadpool(PVOID) { return new TP_POOL; }

void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum) {
  std::lock_guard lock(pool->mutex);
  pool->maximum = std::clamp<DWORD>(maximum, 1, kThreadPoolMaximumThreads);
  pool->minimum = std::min(pool->minimum, pool->maximum);
}

BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum) {
  std::lock_guard lock(pool->mutex);
  pool->minimum = std::min(minimum, pool->maximum);
  while (pool->threads.size() < pool->minimum) {
    if (!pool->StartThreadLocked()) return FALSE;
  }
  return TRUE;
}

void CloseThreadpool(PTP_POOL pool) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(pool->mutex);
    pool->closing = true;
    for (auto& thread : pool->threads) threads.push_back(std::move(thread));
    for (auto& thread : pool->retired) threads.push_back(std::move(thread));
    pool->threads.clear();
    pool->retired.clear();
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

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup() { return new TP_CLEANUP_GROUP; }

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
      if (cancelPending) DropQueuedLocked(work->pool, work);
      WaitIdleLocked(lock, work);
    }
    delete work;
  }
}

void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group) { delete group; }

PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment) {
  if (environment == nullptr || environment->Pool == nullptr || callback == nullptr) return nullptr;
  auto* work = new TP_WORK{environment->Pool, callback, context, environment->CleanupGroup};
  if (work->group != nullptr) {
    std::lock_guard lock(work->group->mutex);
    work->group->members.insert(work);
  }
  return work;
}

void SubmitThreadpoolWork(PTP_WORK work) {
  PTP_POOL pool = work->pool;
  {
    std::lock_guard lock(pool->mutex);
    if (work->closing || pool->closing) return;
    ++work->queued;
    pool->queue.push_back(work);
    // Queued submissions beyond the idle threads each need a new thread, so a
    // callback that blocks for long never holds up the next submission.
    if (pool->queue.size() > static_cast<size_t>(pool->idleThreads)) {
      if (pool->threads.size() < pool->maximum) pool->StartThreadLocked();
      // Otherwise the submission waits for the next thread that finishes a callback.
      return;
    }
  }
  // Woken after the lock is let go, so the sleeper does not wake only to wait for it.
  pool->workAvailable.notify_one();
}

void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancelPending) {
  std::unique_lock lock(work->pool->mutex);
  if (cancelPending) DropQueuedLocked(work->pool, work);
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
