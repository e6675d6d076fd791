/*
 * Lets a handle own a shared event: the object keeps the event for its whole life, lending it to
 * callers and passing on its waitable.
 */
#pragma once
// The kernel object behind an event handle.

#include "platform/ipc/SharedEvent.h"
#include "platform/win32/HandleTable.h"

namespace platform::win32 {

class EventObject : public KernelObject {
 public:
  explicit EventObject(std::unique_ptr<ipc::SharedEvent> event) : event_(std::move(event)) {}
  std::optional<ipc::FutexWaitable> Waitable() override { return event_->Waitable(); }
  ipc::SharedEvent& Event() { return *event_; }

 private:
  std::unique_ptr<ipc::SharedEvent> event_;
};

}  // namespace platform::win32
