/*
 * Moves commands from a pending list, through a single in-flight slot, to completion. QueueCommand
 * appends and wakes the worker, which runs SendNextCommand to fill the slot and write the packet;
 * CompleteInflightCommand empties the slot and wakes the worker again if more is pending. The
 * pending lock guards the list and changes to the on-line flag, the in-flight lock the slot and
 * the time-out fields; where both are held, the in-flight lock is taken first. The queue's
 * reference to a command travels with it from list to slot and is released after completion.
 */
#include "WDM/CommandQueue.h"

#include "WDM/DebugLog.h"
#include "platform/kernel/Clock.h"

namespace {

// The lowest of Windows' real-time priorities (16 to 31), above the range ordinary threads run in.
constexpr KPRIORITY kWorkerPriority = 16;

}  // namespace

CommandQueue::~CommandQueue() { Shutdown(); }

// The locks come first because both threads use them. After a failure, whatever was created stays
// for Shutdown to delete.
NTSTATUS CommandQueue::Start() {
  KeInitializeSpinLock(&inflightLock_);
  KeInitializeSpinLock(&pendingLock_);
  worker_ = new WorkerThread(this, kWorkerPriority);
  timer_ = new TimerThread(this, CommandTimeoutProc);
  if (!worker_ || !worker_->IsRunning() || !timer_ || !timer_->IsRunning()) return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}

NTSTATUS CommandQueue::QueueCommand(DeviceCommand* command) {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  // Tested under the lock that SetOnline changes the flag under, so a command is either refused
  // here or already listed when the flush empties the list.
  if (!online_.load()) {
    KeReleaseSpinLock(&pendingLock_, irql);
    return STATUS_DEVICE_OFF_LINE;
  }
  // Taken only once the command is accepted; a refused command keeps the count it came with.
  command->Retain();
  command->next = nullptr;
  if (pendingTail_) {
    pendingTail_->next = command;
  } else {
    pendingHead_ = command;
  }
  pendingTail_ = command;
  KeReleaseSpinLock(&pendingLock_, irql);
  // With a command in flight its completion wakes the worker for this one; the
  // in-flight pointer is read after the append, and the completion clears it
  // before it looks at the list, so one of the two always sees the other.
  KeAcquireSpinLock(&inflightLock_, &irql);
  bool idle = inflight_ == nullptr;
  KeReleaseSpinLock(&inflightLock_, irql);
  if (idle) Wake();
  return STATUS_SUCCESS;
}

DeviceCommand* CommandQueue::TakePending() {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  DeviceCommand* command = pendingHead_;
  if (command) {
    pendingHead_ = command->next;
    // Without this, the next append would link onto a command already handed out and be lost.
    if (!pendingHead_) pendingTail_ = nullptr;
    command->next = nullptr;
  }
  KeReleaseSpinLock(&pendingLock_, irql);
  return command;
}

void CommandQueue::SendNextCommand() {
  KIRQL irql;
  // Held from the on-line test until the slot is filled. SetOnline clears the flag before it looks
  // in the slot, so the flush finds a command in the slot or in the list, never between them.
  KeAcquireSpinLock(&inflightLock_, &irql);
  // Off line, the flush completes what is pending, in order.
  if (inflight_ || !IsOnline()) {
    KeReleaseSpinLock(&inflightLock_, irql);
    return;
  }
  DeviceCommand* command = TakePending();
  if (!command) {
    KeReleaseSpinLock(&inflightLock_, irql);
    return;
  }
  inflight_ = command;
  // A reply, the flush or a time-out may complete the command while it is being
  // written; this reference keeps it alive until the write is done.
  command->Retain();
  ULONGLONG sequence = ++sendSequence_;
  KeReleaseSpinLock(&inflightLock_, irql);

  // Written with no lock held, so a reply can complete the command and others can be queued
  // meanwhile.
  NTSTATUS status = SendCommandNow(command);
  command->Release();
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("error sending command %08x\n", status);
    CompleteInflightCommand(status, nullptr, 0);
    return;
  }

  KeAcquireSpinLock(&inflightLock_, &irql);
  // If the command was completed during the write, no time-out is armed. The sequence number
  // identifies this sending; the pointer alone would not, as its extra reference is already
  // dropped.
  bool stillInflight = inflight_ == command && sendSequence_ == sequence;
  if (stillInflight) {
    timedSequence_ = sequence;
    timedDue_ = static_cast<LONGLONG>(KeQueryInterruptTime()) + kCommandTimeoutMs * platform::kernel::kTicksPerMillisecond;
  }
  KeReleaseSpinLock(&inflightLock_, irql);
  if (stillInflight) SetTimer(timer_, kCommandTimeoutMs, false);
}

// Emptying the slot under the lock means that when a reply, a time-out and a flush meet, one gets
// the command and the others find null. Complete runs outside the locks, so a completion routine
// can queue another command.
void CommandQueue::CompleteInflightCommand(NTSTATUS status, const void* reply, ULONG replyLength) {
  if (timer_) CancelTimer(timer_);
  KIRQL irql;
  KeAcquireSpinLock(&inflightLock_, &irql);
  DeviceCommand* command = inflight_;
  inflight_ = nullptr;
  KeReleaseSpinLock(&inflightLock_, irql);

  if (!command) {
    QUVO_LOG("CompleteInflightCommand called with no inflight command\n");
  } else {
    if (NT_SUCCESS(status)) {
      // STATUS_BUFFER_OVERFLOW fails NT_SUCCESS, so a reply that StoreReply refuses counts as a
      // failure although the device answered.
      if (!command->StoreReply(reply, replyLength)) {
        QUVO_LOG("cmd overflow respSize %u over %u\n", replyLength, command->ResponseCapacity());
        status = STATUS_BUFFER_OVERFLOW;
      }
    } else {
      QUVO_LOG("complete inflight err %08x cmd %p\n", status, static_cast<void*>(command));
    }
    command->Complete(status);
    command->Release();
  }
  // The worker is woken only when there is a next command to send.
  KeAcquireSpinLock(&pendingLock_, &irql);
  bool pending = pendingHead_ != nullptr;
  KeReleaseSpinLock(&pendingLock_, irql);
  if (pending) Wake();
}

void CommandQueue::CommandTimeoutProc(PVOID self) {
  auto* queue = static_cast<CommandQueue*>(self);
  KIRQL irql;
  KeAcquireSpinLock(&queue->inflightLock_, &irql);
  // If command 7 armed the timer and 8 is still being written, the numbers are 7 and 8 and nothing
  // expires. Once 8 is armed they match, and the due time turns away a late firing meant for 7.
  bool due = queue->inflight_ && queue->timedSequence_ == queue->sendSequence_ &&
             static_cast<LONGLONG>(KeQueryInterruptTime()) >= queue->timedDue_;
  KeReleaseSpinLock(&queue->inflightLock_, irql);
  if (!due) return;
  QUVO_LOG("CommandQueue::CommandTimeoutProc\n");
  queue->CompleteInflightCommand(STATUS_IO_TIMEOUT, nullptr, 0);
}

void CommandQueue::SetOnline(bool online) {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  online_.exchange(online ? 1 : 0);
  KeReleaseSpinLock(&pendingLock_, irql);
  if (online) return;

  // The slot is emptied before the list, so completions keep queueing order. With the flag already
  // down nothing can be appended, and the loop below ends.
  CompleteInflightCommand(STATUS_DEVICE_OFF_LINE, nullptr, 0);
  while (DeviceCommand* command = TakePending()) {
    command->Complete(STATUS_DEVICE_OFF_LINE);
    command->Release();
  }
  // Catches a timer the worker armed after the slot was emptied.
  if (timer_) CancelTimer(timer_);
}

// Going off line first leaves the threads nothing to send or expire. The timer thread is deleted
// before the worker because its callback can reach Wake, which uses the worker. Cleared pointers
// let the destructor repeat this after an explicit call.
void CommandQueue::Shutdown() {
  if (timer_) CancelTimer(timer_);
  SetOnline(false);
  // Each destructor waits for its thread.
  delete timer_;
  timer_ = nullptr;
  delete worker_;
  worker_ = nullptr;
}

void CommandQueue::Wake() {
  if (worker_) WakeWorker(worker_);
}

NTSTATUS CommandQueue::QueueAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                         ULONG responseCapacity, DeviceCommandCompletion routine, void* context) {
  DeviceCommand* command = DeviceCommand::Create();
  if (!command) return STATUS_INSUFFICIENT_RESOURCES;
  command->Init(this, code, routine ? routine : AsyncCompletionProc, context);
  NTSTATUS status = command->SetPayload(payload, payloadBytes);
  command->SetResponseBuffer(response, responseCapacity);
  if (NT_SUCCESS(status)) status = command->Send();
  if (!NT_SUCCESS(status)) {
    QUVO_LOG("error submitting async cmd %d: %08x\n", code, status);
    // Drops the creating reference; after a successful Send it is left in place, since the command
    // outlives this call.
    command->Release();
  }
  return status;
}

NTSTATUS CommandQueue::RunSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                      ULONG responseCapacity, ULONG* actual) {
  DeviceCommand* command = DeviceCommand::Create();
  if (!command) return STATUS_INSUFFICIENT_RESOURCES;
  command->Init(this, code, nullptr, nullptr);
  NTSTATUS status = command->SetPayload(payload, payloadBytes);
  command->SetResponseBuffer(response, responseCapacity);
  if (NT_SUCCESS(status)) status = command->Send();
  // On failure *actual keeps the value the caller gave it.
  if (NT_SUCCESS(status) && actual) *actual = command->ActualLength();
  command->Release();
  return status;
}
