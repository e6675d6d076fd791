#pragma once
// Running code on a work loop's own thread from a test: the mirror and the
// bridges belong to the program's main loop and are touched only there.

#include <functional>
#include <future>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"

// Runs `body` on the loop's thread and returns once it has.
inline void RunOnLoop(WorkLoop* loop, const std::function<void()>& body) {
  struct Item : WorkItem {
    const std::function<void()>* body = nullptr;
    std::promise<void> done;
  } item;
  item.body = &body;
  item.Init(
      loop,
      [](WorkLoopItem*, void* context) {
        auto* self = static_cast<Item*>(context);
        (*self->body)();
        self->done.set_value();
      },
      &item);
  item.Trigger();
  item.done.get_future().wait();
  item.Detach();
  item.WaitUntilIdle();
}

// The program's main loop on a thread of its own.
class MainLoopThread {
 public:
  MainLoopThread() { thread_.Start(); }
  ~MainLoopThread() { thread_.Stop(); }
  WorkLoop* loop() { return thread_.Loop(); }
  void Run(const std::function<void()>& body) { RunOnLoop(loop(), body); }

 private:
  WorkLoopThread2 thread_;
};
