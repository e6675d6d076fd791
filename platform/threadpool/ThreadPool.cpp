#include "platform/threadpool/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/MillisecondsSetting.h"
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

// An I/O object is a work object of its own that runs one posted completion
// per submission.
struct TP_IO {
  struct Completion {
    OVERLAPPED* overlapped;
    ULONG result;
    ULONG_PTR bytes;
  };
  HANDLE handle = nullptr;
  PTP_WIN32_IO_CALLBACK callback = nullptr;
  PVOID context = nullptr;
  PTP_WORK work = nullptr;
  std::mutex mutex;
  std::deque<Completion> completions;
};

struct TP_CLEANUP_GROUP {
  std::mutex mutex;
  std::set<PTP_WORK> members;
};

struct TP_POOL {
  using Clock = std::chrono::steady_clock;
  // One per submission. A kept one is left to the thread that submitted it
  // until keptUntil: sleeping threads are neither woken for it nor take it.
  struct Queued {
    static constexpr Clock::time_point kForAnyThread = Clock::time_point::min();
    PTP_WORK work;
    Clock::time_point keptUntil;
    bool IsKept() const { return keptUntil != kForAnyThread; }
  };

  // An idle thread asleep, other than the watcher.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  std::mutex mutex;
  // Those asleep, the last to fall asleep last: a wake goes to it, so the
  // threads asleep longest stay asleep and retire. Woken in turn, from the
  // longest asleep on, a steady trickle of requests kept dozens of idle
  // threads from ever being idle long enough.
  std::vector<Sleeper*> sleepers;
  std::condition_variable watchDue;  // the watcher
  std::condition_variable workIdle;
  std::deque<Queued> queue;
  std::list<std::thread> threads;
  std::vector<std::thread> retired;  // ended on their own, still to be joined
  DWORD minimum = 1;
  DWORD maximum = kThreadPoolMaximumThreads;
  int idleThreads = 0;  // the watcher and threads still starting included
  int keptCount = 0;    // kept entries in queue
  // One idle thread minds kept submissions while they are made, so that one
  // whose submitter blocked is run by another thread after its grace.
  bool watched = false;
  Clock::time_point lastKept;
  // When each callback now running began, to tell those at work from those
  // that block: one that began within the grace is taken to be at work.
  std::vector<const Clock::time_point*> runningSince;
  bool closing = false;

  void WorkerMain(std::list<std::thread>::iterator self);
  // The first entry the calling thread may run: a thread that has just run a
  // callback takes kept ones too, a thread that slept only those overdue.
  PTP_WORK TakeLocked(bool takesKept);
  // Sleeps once; false when the thread has retired instead.
  bool SleepLocked(std::unique_lock<std::mutex>& lock, std::list<std::thread>::iterator self, bool& watching);
  // As many callbacks at work as the process has processors: waking another
  // thread would only make it wait for a processor, while the first of them
  // to end can take the next submission without any wake.
  bool ProcessorsBusyLocked(Clock::time_point now) const;
  // Kept entries with nobody minding them get an idle thread to do so.
  bool NeedsWatcherLocked() const { return keptCount > 0 && !watched && idleThreads > 0; }
  // What is queued has too few idle threads to take it: each submission for
  // any thread needs one, and kept ones one to mind them. A thread that takes
  // an entry may leave the rest so, and those at work may all block. A pool
  // that closes starts none: its threads run what is left as they end.
  bool UncoveredLocked() const {
    const size_t takers = queue.size() - static_cast<size_t>(keptCount) + (keptCount > 0 ? 1 : 0);
    return !closing && takers > static_cast<size_t>(idleThreads) && threads.size() < maximum;
  }
  // False when the system has no thread to give.
  bool StartThreadLocked();
  // Takes the calling thread out of the pool when it has been idle long enough
  // and the pool has more than its minimum.
  bool RetireLocked(std::list<std::thread>::iterator self);
  // Wakes the sleeper that fell asleep last, if any. Under the lock, which
  // keeps the sleeper from returning, and its record from going, before it.
  void WakeSleeperLocked();
  void WakeEverySleeperLocked();
  void AnnounceSizeLocked() const;
};

namespace {

// As the system's pool does, threads idle this long end, down to the minimum.
constexpr std::chrono::milliseconds kIdleRetireTime{5000};
constexpr long kLongestRetireMilliseconds = 600000;
// How long a kept submission waits for its submitter before another thread
// runs it: long enough for a request to be served, short enough that one that
// blocks holds up the next only briefly.
constexpr DWORD kKeepGraceMilliseconds = 2;

std::atomic<bool> threadCreationFails{false};
std::atomic<DWORD> keepGraceMilliseconds{kKeepGraceMilliseconds};
std::atomic<const ThreadpoolCallbackEndedHook*> callbackEnded{nullptr};

size_t ProcessorCount() {
  static const size_t count = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
    return std::max<size_t>(1, std::thread::hardware_concurrency());
  }();
  return count;
}

// The pool whose callback the calling thread runs, and whether that callback
// asked to keep its next submission.
thread_local PTP_POOL callbackPool = nullptr;
thread_local bool keepsNextSubmission = false;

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
  const auto dropped =
      std::remove_if(queue.begin(), queue.end(), [work](const TP_POOL::Queued& entry) { return entry.work == work; });
  pool->keptCount -= static_cast<int>(
      std::count_if(dropped, queue.end(), [](const TP_POOL::Queued& entry) { return entry.IsKept(); }));
  queue.erase(dropped, queue.end());
  work->queued = 0;
}

void WaitIdleLocked(std::unique_lock<std::mutex>& lock, PTP_WORK work) {
  work->pool->workIdle.wait(lock, [work] { return work->queued == 0 && work->running == 0; });
}

// Tells a test's hook that a thread is done with its callback.
void AnnounceCallbackEnded() {
  if (const ThreadpoolCallbackEndedHook* hook = callbackEnded.load()) hook->ended(hook->context);
}

bool AnnouncesSize() {
  static const bool announces = std::getenv(kThreadpoolAnnounceVariable) != nullptr;
  return announces;
}

std::chrono::milliseconds IdleRetireTime() {
  static const std::chrono::milliseconds time =
      platform::MillisecondsSetting(kThreadpoolRetireVariable, kIdleRetireTime, kLongestRetireMilliseconds);
  return time;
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
  // Idle from the start: a submission made before it runs is taken by it.
  ++idleThreads;
  AnnounceSizeLocked();
  return true;
}

void SetThreadpoolThreadCreationFailsForTesting(bool fails) { threadCreationFails.store(fails); }

void TP_POOL::WakeSleeperLocked() {
  if (sleepers.empty()) return;
  Sleeper* sleeper = sleepers.back();
  sleepers.pop_back();
  sleeper->woken = true;
  sleeper->wake.notify_one();
}

void TP_POOL::WakeEverySleeperLocked() {
  while (!sleepers.empty()) WakeSleeperLocked();
}

bool TP_POOL::RetireLocked(std::list<std::thread>::iterator self) {
  // Not while anything is queued: a kept entry may need this thread to watch it.
  if (closing || !queue.empty() || threads.size() <= minimum) return false;
  retired.push_back(std::move(*self));
  threads.erase(self);
  AnnounceSizeLocked();
  return true;
}

bool TP_POOL::ProcessorsBusyLocked(Clock::time_point now) const {
  const auto since = now - std::chrono::milliseconds(keepGraceMilliseconds.load());
  size_t atWork = 0;
  for (const Clock::time_point* began : runningSince) {
    if (*began > since && ++atWork >= ProcessorCount()) return true;
  }
  return false;
}

PTP_WORK TP_POOL::TakeLocked(bool takesKept) {
  std::optional<Clock::time_point> now;
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    const bool kept = entry->IsKept();
    if (kept && !takesKept) {
      if (!now) now = Clock::now();
      if (*now < entry->keptUntil) continue;
    }
    PTP_WORK work = entry->work;
    queue.erase(entry);
    keptCount -= kept;
    --work->queued;
    return work;
  }
  return nullptr;
}

bool TP_POOL::SleepLocked(std::unique_lock<std::mutex>& lock, std::list<std::thread>::iterator self, bool& watching) {
  const auto grace = std::chrono::milliseconds(keepGraceMilliseconds.load());
  const auto now = Clock::now();
  const bool keeping = keptCount > 0 || now < lastKept + grace;
  if (!watching && !watched && keeping) watching = watched = true;
  if (watching && !keeping) watching = watched = false;
  if (watching) {
    // Wakes when the first kept entry is overdue, or when keeping has been
    // quiet for a whole grace, so that a steady stream costs one wake a grace.
    auto due = lastKept + grace;
    for (const Queued& entry : queue) {
      if (entry.IsKept()) due = std::min(due, entry.keptUntil);
    }
    watchDue.wait_until(lock, due);
    return true;
  }
  // Idle threads sleep rather than spin: on a busy host a spinning thread
  // takes the processor from the very thread whose request it waits for.
  Sleeper sleeper;
  sleepers.push_back(&sleeper);
  if (sleeper.wake.wait_for(lock, IdleRetireTime(), [&sleeper] { return sleeper.woken; })) return true;
  sleepers.erase(std::find(sleepers.begin(), sleepers.end(), &sleeper));
  return !RetireLocked(self);
}

void TP_POOL::WorkerMain(std::list<std::thread>::iterator self) {
  callbackPool = this;
  std::unique_lock lock(mutex);
  // A thread that has just run a callback is awake anyway: it takes even a
  // kept entry, which is then run without waking anyone. One that starts was
  // started for work that nobody keeps.
  bool awake = false;
  for (;;) {
    bool watching = false;
    PTP_WORK work = nullptr;
    for (;;) {
      work = TakeLocked(awake || closing);
      if (awake) AnnounceCallbackEnded();
      if (work || closing) break;
      awake = false;
      if (!SleepLocked(lock, self, watching)) {
        --idleThreads;
        return;
      }
    }
    if (watching) watched = false;
    --idleThreads;
    if (!work) return;  // closing with nothing left to run
    ++work->running;
    const Clock::time_point began = Clock::now();
    runningSince.push_back(&began);
    if (UncoveredLocked()) StartThreadLocked();
    if (NeedsWatcherLocked()) WakeSleeperLocked();
    lock.unlock();
    RunCallback(work);
    keepsNextSubmission = false;
    awake = true;
    lock.lock();
    *std::find(runningSince.begin(), runningSince.end(), &began) = runningSince.back();
    runningSince.pop_back();
    ++idleThreads;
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
  {
    std::lock_guard lock(pool->mutex);
    pool->WakeEverySleeperLocked();
  }
  pool->watchDue.notify_all();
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
  const bool keep = keepsNextSubmission && callbackPool == pool;
  keepsNextSubmission = false;
  {
    std::lock_guard lock(pool->mutex);
    if (work->closing || pool->closing) return;
    ++work->queued;
    const auto now = TP_POOL::Clock::now();
    // Kept only while an idle thread exists to take it should the submitter
    // block, or should all those at work block.
    if (pool->idleThreads > 0 && (keep || pool->ProcessorsBusyLocked(now))) {
      pool->lastKept = now;
      pool->queue.push_back({work, pool->lastKept + std::chrono::milliseconds(keepGraceMilliseconds.load())});
      ++pool->keptCount;
      if (!pool->watched) pool->WakeSleeperLocked();  // to watch it
      return;
    }
    pool->queue.push_back({work, TP_POOL::Queued::kForAnyThread});
    // Queued submissions beyond the idle threads each need a new thread, so
    // a callback that blocks for long never holds up the next submission.
    if (pool->queue.size() - pool->keptCount > static_cast<size_t>(pool->idleThreads)) {
      if (pool->threads.size() < pool->maximum) pool->StartThreadLocked();
      // Otherwise the submission waits for the next thread that finishes a callback.
      return;
    }
    // An idle thread that is not asleep yet looks at the queue before it
    // sleeps. The watcher only when no other thread sleeps; it then hands the
    // watch on.
    if (!pool->sleepers.empty()) return pool->WakeSleeperLocked();
    if (!pool->watched) return;
  }
  // Woken after the lock is let go, so the watcher does not wake only to wait for it.
  pool->watchDue.notify_one();
}

void KeepNextThreadpoolSubmission() {
  if (callbackPool != nullptr) keepsNextSubmission = true;
}

DWORD SetThreadpoolKeepGraceForTesting(DWORD milliseconds) { return keepGraceMilliseconds.exchange(milliseconds); }

void SetThreadpoolCallbackEndedForTesting(const ThreadpoolCallbackEndedHook* hook) { callbackEnded.store(hook); }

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

namespace {

// The I/O objects by the handle they are bound to.
struct IoBindings {
  std::mutex mutex;
  std::map<HANDLE, PTP_IO> byHandle;
};

IoBindings& Bindings() {
  static IoBindings bindings;
  return bindings;
}

void RunIoCompletion(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
  auto* io = static_cast<PTP_IO>(context);
  TP_IO::Completion completion{};
  {
    std::lock_guard lock(io->mutex);
    if (io->completions.empty()) return;  // dropped by a cancelling wait
    completion = io->completions.front();
    io->completions.pop_front();
  }
  io->callback(instance, io->context, completion.overlapped, completion.result, completion.bytes, io);
}

}  // namespace

PTP_IO CreateThreadpoolIo(HANDLE handle, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                          PTP_CALLBACK_ENVIRON environment) {
  if (callback == nullptr || environment == nullptr) return nullptr;
  TP_CALLBACK_ENVIRON own = *environment;
  own.CleanupGroup = nullptr;
  auto* io = new TP_IO;
  io->handle = handle;
  io->callback = callback;
  io->context = context;
  io->work = CreateThreadpoolWork(RunIoCompletion, io, &own);
  auto& bindings = Bindings();
  std::lock_guard lock(bindings.mutex);
  if (io->work == nullptr || !bindings.byHandle.emplace(handle, io).second) {
    if (io->work != nullptr) CloseThreadpoolWork(io->work);
    delete io;
    return nullptr;
  }
  return io;
}

void StartThreadpoolIo(PTP_IO) {}

void CancelThreadpoolIo(PTP_IO) {}

void PostThreadpoolIoCompletion(HANDLE handle, OVERLAPPED* overlapped, ULONG result, ULONG_PTR bytesTransferred) {
  auto& bindings = Bindings();
  std::lock_guard lock(bindings.mutex);
  auto found = bindings.byHandle.find(handle);
  if (found == bindings.byHandle.end()) return;
  PTP_IO io = found->second;
  {
    std::lock_guard ioLock(io->mutex);
    io->completions.push_back({overlapped, result, bytesTransferred});
  }
  SubmitThreadpoolWork(io->work);
}

void WaitForThreadpoolIoCallbacks(PTP_IO io, BOOL cancelPending) {
  if (cancelPending) {
    std::lock_guard lock(io->mutex);
    io->completions.clear();
  }
  WaitForThreadpoolWorkCallbacks(io->work, cancelPending);
}

void CloseThreadpoolIo(PTP_IO io) {
  {
    auto& bindings = Bindings();
    std::lock_guard lock(bindings.mutex);
    bindings.byHandle.erase(io->handle);
  }
  WaitForThreadpoolWorkCallbacks(io->work, TRUE);
  CloseThreadpoolWork(io->work);
  delete io;
}
