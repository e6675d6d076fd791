/*
 * Hands finished requests back in queue order under two locks: lock_ covers one push or one take,
 * delivering_ a whole run of completions, so other threads can push while a completion routine
 * runs.
 */
#include "platform/usb/CompletionQueue.h"

#include "platform/kernel/IoManager.h"
#include "platform/kernel/Irql.h"

namespace platform::usb {

void CompleteAtDispatchLevel(PIRP irp, NTSTATUS status) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  KeLowerIrql(old);
}

void CompletionQueue::Push(const std::vector<Completion>& done) {
  std::lock_guard guard(lock_);
  queued_.insert(queued_.end(), done.begin(), done.end());
}

bool CompletionQueue::TakeFront(Completion* completion) {
  std::lock_guard guard(lock_);
  if (queued_.empty()) return false;
  *completion = queued_.front();
  queued_.pop_front();
  return true;
}

void CompletionQueue::Drain() {
  std::lock_guard delivering(delivering_);
  CompleteQueued();
}

void CompletionQueue::DrainUnlessDelivering() {
  std::unique_lock delivering(delivering_, std::try_to_lock);
  // A failed try leaves the guard without the mutex, and it tests false: the call returns at once,
  // whatever is still queued.
  if (delivering) CompleteQueued();
}

void CompletionQueue::CompleteQueued() {
  Completion completion;
  while (TakeFront(&completion)) CompleteAtDispatchLevel(completion.first, completion.second);
}

}  // namespace platform::usb
