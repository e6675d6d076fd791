#pragma once
// The completions of one device's requests, delivered in the order the bus
// ended them, one at a time, at dispatch level: by the kernel's interrupt
// thread, or by a thread that drains the queue itself (the one whose OUT
// transfer the device answered at once, or the frame thread whose microframe
// ended them), as a processor that wrote to a controller, or the one the
// controller's interrupt came in on, takes the interrupt.

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/IoTypes.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace platform::usb {

// Completes `irp` with `status`, raised to dispatch level as a bus completes requests.
void CompleteAtDispatchLevel(PIRP irp, NTSTATUS status);

class CompletionQueue {
 public:
  using Completion = std::pair<PIRP, NTSTATUS>;

  void Push(const std::vector<Completion>& done);
  // Completes everything queued, in order, on this thread; returns once the
  // queue is empty. Completion routines may queue more meanwhile.
  void Drain();
  // Drains as Drain does unless another thread is delivering: that one takes
  // what is queued, or the interrupt thread, which every push wakes, does.
  void DrainUnlessDelivering();

 private:
  bool TakeFront(Completion* completion);
  void CompleteQueued();

  std::mutex lock_;
  std::deque<Completion> queued_;
  // Held while completing: the interrupt thread may wait for an ordinary
  // thread that is draining.
  PriorityInheritingMutex delivering_;
};

}  // namespace platform::usb
