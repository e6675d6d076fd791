#include "WDM/DeviceCommand.h"

#include <cstring>

#include "WDM/CommandPacket.h"
#include "WDM/CommandQueue.h"
#include "WDM/DebugLog.h"

DeviceCommand* DeviceCommand::Create() { return new DeviceCommand(); }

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

NTSTATUS DeviceCommand::SetPayload(const void* payload, ULONG length) {
  if (length > kMaxPacketBytes) return STATUS_INVALID_BUFFER_SIZE;
  payload_ = static_cast<const UCHAR*>(payload);
  payloadLength_ = length;
  return STATUS_SUCCESS;
}

void DeviceCommand::SetResponseBuffer(void* buffer, ULONG capacity) {
  if (capacity > kMaxPacketBytes) {
    // The command still goes out; a reply to it then fails as one too long for no buffer.
    QUVO_LOG("response buffer of %u bytes for command %d is above one packet; left unset\n", capacity, code_);
    return;
  }
  response_ = static_cast<UCHAR*>(buffer);
  responseCapacity_ = capacity;
}

NTSTATUS DeviceCommand::Send() {
  // An asynchronous command may be completed and gone before QueueCommand returns.
  bool asynchronous = routine_ != nullptr;
  NTSTATUS status = queue_->QueueCommand(this);
  if (asynchronous || !NT_SUCCESS(status)) return status;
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

void AsyncCompletionProc(NTSTATUS status, void*, DeviceCommand* command) {
  if (!NT_SUCCESS(status)) QUVO_LOG("AsyncCompletionProc: status = %08X\n", status);
  command->Release();
}
