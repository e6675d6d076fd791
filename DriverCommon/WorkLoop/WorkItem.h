#pragma once
// A work loop item that knows the loop it is bound to.

#include <memory>
#include <mutex>

#include "DriverCommon/WorkLoop/WorkLoop.h"

class WorkItem : public WorkLoopItem {
 public:
  WorkItem() = default;
  // Takes the item off its loop; does not wait for a callback in progress, so
  // owners call WaitUntilIdle first.
  ~WorkItem() override;

  // Binds the item to `loop` (after taking it off a loop it was bound to).
  void Init(WorkLoop* loop, Callback callback, void* context);
  // On the bound loop; nothing while unbound.
  void Trigger();
  void Cancel();
  // Cancels, then unbinds.
  void Detach();

  // The loop given to Init; null while unbound. Valid while that loop lives.
  WorkLoop* Loop() const;

 private:
  std::shared_ptr<WorkLoop::Impl> BoundQueue() const;

  mutable std::mutex binding_;
  WorkLoop* loop_ = nullptr;
  // The loop's queue itself, so cancelling stays safe when the WorkLoop object
  // (a loop thread's, say) is gone before the item.
  std::shared_ptr<WorkLoop::Impl> queue_;
};
