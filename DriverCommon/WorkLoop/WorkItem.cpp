#include "DriverCommon/WorkLoop/WorkItem.h"

#include "DriverCommon/WorkLoop/WorkLoopImpl.h"

WorkItem::~WorkItem() { Cancel(); }

void WorkItem::Init(WorkLoop* loop, Callback callback, void* context) {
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
  // Held across the trigger, so a Detach on another thread either comes first
  // (nothing is queued) or finds the item queued and takes it out.
  std::lock_guard guard(binding_);
  if (queue_) {
    queue_->Trigger(this);
  }
}

void WorkItem::Cancel() {
  if (auto queue = BoundQueue()) {
    queue->Cancel(this);
  }
}

void WorkItem::Detach() {
  std::shared_ptr<WorkLoop::Impl> queue;
  {
    std::lock_guard guard(binding_);
    loop_ = nullptr;
    queue = std::move(queue_);
  }
  if (queue) {
    queue->Cancel(this);
  }
}
