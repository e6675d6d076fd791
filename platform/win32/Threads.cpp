/*
 * Runs Windows-style threads on std::thread and keeps their exit code, identifier and priority.
 * CreateThread makes one ThreadState that the handle's object and the running thread share: the
 * thread writes its progress there, while waits, exit code queries and priority calls read it
 * through the handle. Threads not started here get a state of their own when they first use the
 * GetCurrentThread value for a priority call.
 */
#include "platform/win32/Threads.h"

#include "platform/win32/Errors.h"
#include "platform/win32/HandleTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace platform::win32 {
namespace {

// Shared by the thread object and the running thread, so either may go first.
struct ThreadState {
  // Signalled after the exit code is stored, so a waiter woken by it reads the final code.
  std::atomic<std::uint32_t> ended{0};
  // Set before the exit code shows, so a closer that saw the code joins a
  // thread that is only signalling its end instead of leaving it to run into exit.
  std::atomic<bool> returned{false};
  // STILL_ACTIVE until the start routine returns; a routine that itself returns 259 cannot be told
  // from a running one.
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<pid_t> tid{0};
  // The value as requested, not the nice value derived from it.
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
};

class ThreadObject : public KernelObject {
 public:
  ThreadObject(std::shared_ptr<ThreadState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  ~ThreadObject() override {
    // Closing the last handle of a running thread lets it run on, as on Windows.
    if (state_->returned.load()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  std::optional<ipc::FutexWaitable> Waitable() override { return ipc::FutexWaitable{&state_->ended, false, false}; }
  ThreadState& State() { return *state_; }
  const std::shared_ptr<ThreadState>& SharedState() const { return state_; }

 private:
  std::shared_ptr<ThreadState> state_;
  std::thread thread_;
};

thread_local std::shared_ptr<ThreadState> currentThread;

// The current-thread value is no table entry and must be tested before the lookup. Null means that
// the handle names no ThreadObject.
std::shared_ptr<ThreadState> StateOf(HANDLE thread) {
  if (thread == GetCurrentThread()) {
    if (!currentThread) {
      currentThread = std::make_shared<ThreadState>();
      currentThread->tid = gettid();
    }
    return currentThread;
  }
  auto object = ReferenceHandleAs<ThreadObject>(thread);
  return object ? object->SharedState() : nullptr;
}

void ApplyPriority(pid_t tid, int priority) {
  // Real-time scheduling is tried only for the calling thread, as pthread_self() is the thread it
  // is applied to. Other threads, and a refused request, fall through to the nice value.
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL && tid == gettid()) {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0) {
      return;
    }
  }
  // Raising priority needs privileges; without them this stays a no-op.
  int nice = std::clamp(-2 * priority, -20, 19);
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* threadId) {
  if (start == nullptr || (flags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  std::thread thread([state, start, parameter] {
    currentThread = state;
    state->tid = gettid();
    state->tid.notify_all();
    DWORD code = start(parameter);
    state->returned = true;
    state->exitCode = code;
    platform::ipc::SignalFutex({&state->ended, false, false});
    currentThread.reset();
  });
  // Blocks while the identifier is still 0, so that `threadId` and later priority calls through
  // the handle get the real one. The start routine may already be running, or done, before the
  // handle exists.
  state->tid.wait(0);
  if (threadId) {
    *threadId = static_cast<DWORD>(state->tid.load());
  }
  // The thread is captured by reference because std::function needs a copyable callable and
  // std::thread can only be moved.
  return InsertHandle([&](HANDLE) { return std::make_shared<ThreadObject>(state, std::move(thread)); });
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = ReferenceHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->State().exitCode;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto state = StateOf(thread);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stored before it is applied, so GetThreadPriority returns the request even where the system
  // refused it.
  state->priority = priority;
  ApplyPriority(state->tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto state = StateOf(thread);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return state->priority;
}

// All ones but the lowest bit: not a multiple of 4, so it never equals a table value, and it
// differs from INVALID_HANDLE_VALUE.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(~std::uintptr_t{1}); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
