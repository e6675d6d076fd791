#pragma once
// The thread-pool calls of the Windows thread pool (version 3) that our programs
// use: a private pool with a thread minimum and maximum, a callback environment,
// cleanup groups, and work objects that can be submitted again and again.
//
// Only private pools exist here: a work object must be created with an
// environment that names its pool. A pool never runs more than
// kThreadPoolMaximumThreads threads, and it starts a thread only when a
// submission finds no idle one. A thread that ends a callback runs what is
// queued before it sleeps. As the system's pool does, a thread that has
// been idle for a few seconds ends, down to the pool's minimum. Every thread
// belongs to its pool and is joined by it.

#include "platform/base/WindowsTypes.h"

struct TP_POOL;
struct TP_CLEANUP_GROUP;
struct TP_WORK;
struct TP_CALLBACK_INSTANCE;
struct TP_IO;
struct OVERLAPPED;

using PTP_POOL = TP_POOL*;
using PTP_CLEANUP_GROUP = TP_CLEANUP_GROUP*;
using PTP_WORK = TP_WORK*;
using PTP_CALLBACK_INSTANCE = TP_CALLBACK_INSTANCE*;
using PTP_IO = TP_IO*;

using PTP_WORK_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work);
using PTP_CLEANUP_GROUP_CANCEL_CALLBACK = void (*)(PVOID objectContext, PVOID cleanupContext);
using PTP_WIN32_IO_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped, ULONG ioResult,
                                       ULONG_PTR bytesTransferred, PTP_IO io);

inline constexpr DWORD kThreadPoolMaximumThreads = 512;

// Where the callbacks of the objects created with it run.
struct TP_CALLBACK_ENVIRON {
  PTP_POOL Pool;
  PTP_CLEANUP_GROUP CleanupGroup;
  PTP_CLEANUP_GROUP_CANCEL_CALLBACK CleanupGroupCancelCallback;
  BOOL RunsLong;
};
using PTP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON*;

void InitializeThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment);
void DestroyThreadpoolEnvironment(PTP_CALLBACK_ENVIRON environment);
void SetThreadpoolCallbackPool(PTP_CALLBACK_ENVIRON environment, PTP_POOL pool);
void SetThreadpoolCallbackRunsLong(PTP_CALLBACK_ENVIRON environment);
void SetThreadpoolCallbackCleanupGroup(PTP_CALLBACK_ENVIRON environment, PTP_CLEANUP_GROUP group,
                                       PTP_CLEANUP_GROUP_CANCEL_CALLBACK cancelCallback);

PTP_POOL CreateThreadpool(PVOID reserved);
// The maximum is clamped to kThreadPoolMaximumThreads.
void SetThreadpoolThreadMaximum(PTP_POOL pool, DWORD maximum);
// FALSE when a thread the minimum asks for cannot be started.
BOOL SetThreadpoolThreadMinimum(PTP_POOL pool, DWORD minimum);
// Runs what is still queued, then stops and joins every thread of the pool.
// Work objects of the pool must be closed first.
void CloseThreadpool(PTP_POOL pool);

PTP_CLEANUP_GROUP CreateThreadpoolCleanupGroup();
// Closes every work object created with the group: further submissions are
// ignored, callbacks not yet started are dropped when cancelPending is TRUE,
// and the call returns once none is running or queued.
void CloseThreadpoolCleanupGroupMembers(PTP_CLEANUP_GROUP group, BOOL cancelPending, PVOID cleanupContext);
void CloseThreadpoolCleanupGroup(PTP_CLEANUP_GROUP group);

// nullptr when the environment names no pool.
PTP_WORK CreateThreadpoolWork(PTP_WORK_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
// Each submission runs the callback once, on any thread of the pool.
void SubmitThreadpoolWork(PTP_WORK work);
// Waits until no callback of the work is queued or running; must not be called
// from the work's own callback.
void WaitForThreadpoolWorkCallbacks(PTP_WORK work, BOOL cancelPending);
void CloseThreadpoolWork(PTP_WORK work);

// Completions of the overlapped requests made on a handle, each run as one
// callback on the pool. Only handles of the stand-ins that complete their
// own overlapped requests (the HTTP request queue) ever complete. Unlike the
// system's, an I/O object is no member of its environment's cleanup group:
// its owner waits for its callbacks and closes it. One I/O object per handle.
PTP_IO CreateThreadpoolIo(HANDLE handle, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                          PTP_CALLBACK_ENVIRON environment);
// Called before each overlapped request, and cancelled when the request
// failed at once (no completion comes then); kept for the callers' shape,
// as completions are counted where they are posted.
void StartThreadpoolIo(PTP_IO io);
void CancelThreadpoolIo(PTP_IO io);
// Waits until no completion of the object is queued or running; with
// cancelPending, the queued ones are dropped unrun.
void WaitForThreadpoolIoCallbacks(PTP_IO io, BOOL cancelPending);
void CloseThreadpoolIo(PTP_IO io);
// For the stand-ins: an overlapped request on `handle` has completed; its
// I/O object's callback runs on the pool. Nothing happens when no object is
// bound to the handle.
void PostThreadpoolIoCompletion(HANDLE handle, OVERLAPPED* overlapped, ULONG result, ULONG_PTR bytesTransferred);

// For the stand-ins built on the pool, as the system's scheduler knows which of
// its pool threads block: the callback running on the calling thread has taken
// the last of its waiting work and expects to end soon. Its next submission
// then wakes no idle thread: this thread runs it when the callback ends, unless
// the callback is still running after a grace of a few milliseconds (it
// blocked), when an idle thread does. Kept only while the pool has an idle
// thread; a call from a thread outside every pool does nothing.
void KeepNextThreadpoolSubmission();

// Tests make every later thread start fail, as on a system out of threads.
void SetThreadpoolThreadCreationFailsForTesting(bool fails);
// Tests lengthen the grace of kept submissions so that nothing but the
// submitter's return can end it; returns the grace it replaces.
DWORD SetThreadpoolKeepGraceForTesting(DWORD milliseconds);

// Tests learn when a thread of any pool is done with a callback: `ended` runs
// on that thread once the callback has returned and the thread has taken its
// next work or found none, under its pool's lock (it must not call the pool).
struct ThreadpoolCallbackEndedHook {
  void (*ended)(void* context);
  void* context;
};
// `hook` lives as long as the process; null for none.
void SetThreadpoolCallbackEndedForTesting(const ThreadpoolCallbackEndedHook* hook);

// Tests of a program watch its pools from outside: when this variable is set
// in the program's environment, each pool writes "thread pool: N threads" to
// the debug output whenever its count of threads changes.
inline constexpr char kThreadpoolAnnounceVariable[] = "TESSARO_THREADPOOL_ANNOUNCE";
// Tests that wait for a program's pools to shrink back set this variable to
// the milliseconds (1 to 600000) a thread stays idle before it ends, instead
// of the system's 5 s.
inline constexpr char kThreadpoolRetireVariable[] = "TESSARO_THREADPOOL_RETIRE_MS";
