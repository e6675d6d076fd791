/*
 * Ties a work item to a loop by holding that loop's queue, so that triggering and cancelling go
 * straight to the queue and do nothing while unbound.
 */
#include "DriverCommon/WorkItem.h"

#include "DriverCommon/WorkLoopImpl.h"

WorkItem::~WorkItem() { Cancel(); }

void WorkItem::Init(WorkLoop* loop, Callback callback, void* context) {
  // Comes first, while queue_ still names the old queue the item must leave.
  Detach();
  SetCallback(callback, context);
  std::lock_guard guard(binding_);
  loop_ = loop;
  queue_ = loop ? loop->impl_ : nullptr;
}

std::shared_ptr<WorkLoop::Impl> WorkItem::BoundQueue() const {
  std::lock_guard guard(binding_);
  return queue_;
}

WorkLoop* WorkItem::Loop() const {
  std::lock_guard guard(binding_);
  return loop_;
}

void WorkItem::Trigger() {
  if (auto queue = BoundQueue()) {
    queue->Trigger(this);
  }
}

void WorkItem::Cancel() {
  if (auto queue = BoundQueue()) {
    queue->Cancel(this);
  }
}

void WorkItem::Detach() {
  Cancel();
  std::lock_guard guard(binding_);
  loop_ = nullptr;
  queue_.reset();
}
