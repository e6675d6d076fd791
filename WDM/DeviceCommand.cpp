#include "WDM/DeviceCommand.h"

#include <cstring>
#include <new>

#include "WDM/CommandPacket.h"
#include "WDM/CommandQueue.h"
#include "platform/kernel/DebugPrint.h"

DeviceCommand* DeviceCommand::Create() { return new (std::nothrow) DeviceCommand(); }

void DeviceCommand::Init(CommandQueue* queue, UCHAR code, DeviceCommandCompletion routine, void* context) {
  queue_ = queue;
  code_ = code;
  routine_ = routine;
  context_ = context;
  status_ = STATUS_SUCCESS;
  payload_ = nullptr;
  payloadLength_ = 0;
  response_ = nullptr;
  responseCapacity_ = 0;
  actualLength_ = 0;
  KeInitializeEvent(&done_, NotificationEvent, FALSE);
}

void DeviceCommand::SetPayload(const void* payload, ULONG length) {
  if (length > kMaxPacketBytes) return;
  payload_ = static_cast<const UCHAR*>(payload);
  payloadLength_ = length;
}

void DeviceCommand::SetResponseBuffer(void* buffer, ULONG capacity) {
  if (capacity > kMaxPacketBytes) return;
  response_ = static_cast<UCHAR*>(buffer);
  responseCapacity_ = capacity;
}

NTSTATUS DeviceCommand::Send() {
  NTSTATUS status = queue_->QueueCommand(this);
  if (routine_ || !NT_SUCCESS(status)) return status;
  KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
  return status_;
}

bool DeviceCommand::StoreReply(const void* reply, ULONG length) {
  if (length > responseCapacity_) return false;
  if (reply && response_ && length > 0) std::memcpy(response_, reply, length);
  actualLength_ = length;
  return true;
}

void DeviceCommand::Complete(NTSTATUS status) {
  if (routine_) {
    Retain();
    routine_(status, context_, this);
    Release();
    return;
  }
  status_ = status;
  // The waiter may return and drop its reference at once; the queue's reference
  // keeps the command alive until the signal has been given.
  KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
}

void DeviceCommand::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void AsyncCompletionProc(NTSTATUS status, void*, DeviceCommand* command) {
  if (!NT_SUCCESS(status)) DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "AsyncCompletionProc: status = %08X\n", status);
  command->Release();
}
