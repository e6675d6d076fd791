/*
 * Gives a work loop a thread of its own and lets other threads reach it. ThreadMain builds the
 * loop on the new thread, publishes it in loop_ under mutex_ and clears it at the end; Stop and
 * WaitForLoop sleep on loopChanged_ until there is a loop or threadEnded_ is set. Start resets
 * that flag, so an earlier thread's end does not satisfy a new wait.
 */
#include "DriverCommon/WorkLoop/WorkLoopThread.h"

#include <memory>

#include "DriverCommon/Log/Log.h"

WorkLoopThread::~WorkLoopThread() { WorkLoopThread::Stop(); }

void WorkLoopThread::Start() {
  std::lock_guard guard(mutex_);
  if (thread_.joinable()) {
    return;
  }
  threadEnded_ = false;
  thread_ = std::thread(&WorkLoopThread::ThreadMain, this);
}

void WorkLoopThread::Stop() {
  std::thread ending;
  {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
      if (loop_) {
        loop_->Stop();
      }
      return;
    }
    // A loop that is not yet running remembers the Stop, so waiting for it to
    // exist is enough to end the thread.
    loopChanged_.wait(lock, [this] { return loop_ != nullptr || threadEnded_; });
    if (loop_) {
      loop_->Stop();
    }
    // Joining with mutex_ held would deadlock, as ThreadMain takes it once more to clear loop_.
    ending = std::move(thread_);
  }
  ending.join();
}

WorkLoop* WorkLoopThread::Loop() const {
  std::lock_guard guard(mutex_);
  return loop_;
}

WorkLoop* WorkLoopThread::WaitForLoop() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    return nullptr;
  }
  loopChanged_.wait(lock, [this] { return loop_ != nullptr || threadEnded_; });
  return loop_;
}

void WorkLoopThread::ThreadMain() {
  // Declared outside the try, so the loop outlives the clearing of loop_ after an exception too.
  std::unique_ptr<WorkLoop> loop;
  try {
    loop = std::make_unique<WorkLoop>();
    {
      std::lock_guard guard(mutex_);
      loop_ = loop.get();
    }
    loopChanged_.notify_all();
    LoopStarted();
    loop->Run();
    LoopExiting();
  } catch (...) {
    // The thread ends; its owner still stops and joins it.
    TESSARO_LOG(kLogInfo, "Work loop thread ended by an exception");
  }
  {
    std::lock_guard guard(mutex_);
    loop_ = nullptr;
    threadEnded_ = true;
  }
  loopChanged_.notify_all();
}

void WorkLoopThread2::Start() {
  thread_.Start();
  thread_.WaitForLoop();
}

void WorkLoopThread2::Stop() { thread_.Stop(); }
