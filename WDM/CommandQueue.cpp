#include "WDM/CommandQueue.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/DebugPrint.h"

namespace {

constexpr KPRIORITY kWorkerPriority = 16;

}  // namespace

CommandQueue::CommandQueue() {
  KeInitializeSpinLock(&inflightLock_);
  KeInitializeSpinLock(&pendingLock_);
  KeInitializeEvent(&workerWake_, SynchronizationEvent, FALSE);
  KeInitializeEvent(&timeoutStop_, NotificationEvent, FALSE);
  KeInitializeTimerEx(&timeout_, SynchronizationTimer);
}

CommandQueue::~CommandQueue() { Shutdown(); }

NTSTATUS CommandQueue::Start() {
  NTSTATUS status = worker_.Start(WorkerLoop, this, kWorkerPriority);
  if (!NT_SUCCESS(status)) return status;
  return timeoutThread_.Start(TimeoutLoop, this, kWorkerPriority);
}

NTSTATUS CommandQueue::QueueCommand(DeviceCommand* command) {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  if (!online_.load()) {
    KeReleaseSpinLock(&pendingLock_, irql);
    return STATUS_DEVICE_OFF_LINE;
  }
  command->Retain();
  command->next = nullptr;
  if (pendingTail_) {
    pendingTail_->next = command;
  } else {
    pendingHead_ = command;
  }
  pendingTail_ = command;
  KeReleaseSpinLock(&pendingLock_, irql);
  WakeWorker();
  return STATUS_SUCCESS;
}

DeviceCommand* CommandQueue::TakePending() {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  DeviceCommand* command = pendingHead_;
  if (command) {
    pendingHead_ = command->next;
    if (!pendingHead_) pendingTail_ = nullptr;
    command->next = nullptr;
  }
  KeReleaseSpinLock(&pendingLock_, irql);
  return command;
}

void CommandQueue::SendNextCommand() {
  KIRQL irql;
  KeAcquireSpinLock(&inflightLock_, &irql);
  if (inflight_) {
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

  NTSTATUS status = SendCommandNow(command);
  command->Release();
  if (!NT_SUCCESS(status)) {
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "error sending command %08x\n", status);
    CompleteInflightCommand(status, nullptr, 0);
    return;
  }

  KeAcquireSpinLock(&inflightLock_, &irql);
  bool stillInflight = inflight_ == command && sendSequence_ == sequence;
  if (stillInflight) {
    timedSequence_ = sequence;
    timedDue_ = static_cast<LONGLONG>(KeQueryInterruptTime()) + kCommandTimeoutMs * platform::kernel::kTicksPerMillisecond;
  }
  KeReleaseSpinLock(&inflightLock_, irql);
  if (stillInflight) {
    LARGE_INTEGER due;
    due.QuadPart = -kCommandTimeoutMs * platform::kernel::kTicksPerMillisecond;
    KeSetTimer(&timeout_, due, nullptr);
  }
}

void CommandQueue::CompleteInflightCommand(NTSTATUS status, const void* reply, ULONG replyLength) {
  KeCancelTimer(&timeout_);
  KIRQL irql;
  KeAcquireSpinLock(&inflightLock_, &irql);
  DeviceCommand* command = inflight_;
  inflight_ = nullptr;
  KeReleaseSpinLock(&inflightLock_, irql);

  if (!command) {
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "CompleteInflightCommand called with no inflight command\n");
  } else {
    if (NT_SUCCESS(status)) {
      if (!command->StoreReply(reply, replyLength)) {
        DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "cmd overflow respSize %u over %u\n", replyLength, command->ResponseCapacity());
        status = STATUS_BUFFER_OVERFLOW;
      }
    } else {
      DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "complete inflight err %08x cmd %p\n", status, static_cast<void*>(command));
    }
    command->Complete(status);
    command->Release();
  }
  WakeWorker();
}

void CommandQueue::CommandTimeoutProc() {
  KIRQL irql;
  KeAcquireSpinLock(&inflightLock_, &irql);
  // The timer may have fired just as its command was answered and the next one sent.
  bool due = inflight_ && timedSequence_ == sendSequence_ &&
             static_cast<LONGLONG>(KeQueryInterruptTime()) >= timedDue_;
  KeReleaseSpinLock(&inflightLock_, irql);
  if (!due) return;
  DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "CommandQueue::CommandTimeoutProc\n");
  CompleteInflightCommand(STATUS_IO_TIMEOUT, nullptr, 0);
}

void CommandQueue::SetOnline(bool online) {
  KIRQL irql;
  KeAcquireSpinLock(&pendingLock_, &irql);
  online_.exchange(online ? 1 : 0);
  KeReleaseSpinLock(&pendingLock_, irql);
  if (online) return;

  CompleteInflightCommand(STATUS_DEVICE_OFF_LINE, nullptr, 0);
  while (DeviceCommand* command = TakePending()) {
    command->Complete(STATUS_DEVICE_OFF_LINE);
    command->Release();
  }
  KeCancelTimer(&timeout_);
}

bool CommandQueue::IsOnline() { return online_.load() != 0; }

void CommandQueue::Shutdown() {
  if (stopping_.exchange(true)) return;
  KeCancelTimer(&timeout_);
  SetOnline(false);
  KeSetEvent(&workerWake_, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&timeoutStop_, IO_NO_INCREMENT, FALSE);
  worker_.Join();
  timeoutThread_.Join();
}

void CommandQueue::WakeWorker() { KeSetEvent(&workerWake_, IO_NO_INCREMENT, FALSE); }

void CommandQueue::WorkerLoop(void* self) {
  auto* queue = static_cast<CommandQueue*>(self);
  for (;;) {
    KeWaitForSingleObject(&queue->workerWake_, Executive, KernelMode, FALSE, nullptr);
    if (queue->stopping_.load()) return;
    queue->SendNextCommand();
  }
}

void CommandQueue::TimeoutLoop(void* self) {
  auto* queue = static_cast<CommandQueue*>(self);
  PVOID objects[] = {&queue->timeoutStop_, &queue->timeout_};
  for (;;) {
    NTSTATUS woken = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (woken == STATUS_WAIT_0 || queue->stopping_.load()) return;
    queue->CommandTimeoutProc();
  }
}
