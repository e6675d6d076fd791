#pragma once
// An event that lives in a small shared memory file, so the kernel host can
// reference a user process's event by (pid, handle), then signal it and wait
// on it. The file holds one futex word (non-zero = signalled) and the reset
// mode; it cannot shrink under the processes that map it (see SealedFile.h).

#include "platform/base/FileDescriptor.h"
#include "platform/ipc/FutexWait.h"
#include "platform/ipc/SharedMapping.h"

#include <sys/types.h>
#include <cstdint>
#include <memory>

namespace platform::ipc {

class SharedEvent {
 public:
  // The event object of `handle` in this process, which other processes can
  // open until it is destroyed. None when it cannot be created.
  static std::unique_ptr<SharedEvent> Create(std::uint64_t handle, bool manualReset, bool signalled);
  // Another process's event `handle` (as the kernel host references it); none
  // when that process has no such event.
  static std::unique_ptr<SharedEvent> Open(pid_t pid, std::uint64_t handle);

  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  void Set();
  void Reset();
  bool IsSignalled() const;
  bool IsManualReset() const;
  FutexWaitable Waitable() const;

 private:
  struct State;
  SharedEvent(SharedMapping mapping, FileDescriptor ownFile);

  SharedMapping mapping_;
  FileDescriptor ownFile_;  // held open for other processes to find; none when opened from another process
  State* state_;
};

}  // namespace platform::ipc
