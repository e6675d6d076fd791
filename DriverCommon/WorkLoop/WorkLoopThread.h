#pragma once
// Work loops on threads of their own.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "DriverCommon/WorkLoop/WorkLoop.h"

// A thread that runs a work loop of its own between Start and Stop; it can be
// started again after a Stop. Derived classes that override LoopStarted or
// LoopExiting call Stop in their own destructor, before their members go.
class WorkLoopThread {
 public:
  WorkLoopThread() = default;
  // Stops and joins the thread.
  virtual ~WorkLoopThread();
  WorkLoopThread(const WorkLoopThread&) = delete;
  WorkLoopThread& operator=(const WorkLoopThread&) = delete;

  // Starts the thread unless one exists; returns at once.
  virtual void Start();
  // Stops the loop after the callback in progress and joins the thread; also
  // a thread that has not yet published its loop. Called on the loop's own
  // thread it only stops the loop; the next Stop from elsewhere joins.
  virtual void Stop();

  // The running thread's loop; null while there is none.
  WorkLoop* Loop() const;
  // Waits until a started thread has published its loop or has ended, and
  // returns the loop (null when there is no thread or it could not make one).
  WorkLoop* WaitForLoop();

 protected:
  // On the new thread, once its loop exists and before it runs.
  virtual void LoopStarted() {}
  // On the thread, after its loop has returned.
  virtual void LoopExiting() {}

 private:
  void ThreadMain();

  mutable std::mutex mutex_;
  std::condition_variable loopChanged_;
  std::thread thread_;
  WorkLoop* loop_ = nullptr;
  bool threadEnded_ = false;
};

// A work loop thread whose Start returns only once the loop exists, so items
// can be bound to it right away.
class WorkLoopThread2 {
 public:
  WorkLoopThread2() = default;
  virtual ~WorkLoopThread2() = default;

  // Starts the thread and waits for its loop; returns without one when the
  // thread could not make it.
  void Start();
  void Stop();
  WorkLoop* Loop() const { return thread_.Loop(); }

 private:
  WorkLoopThread thread_;
};
